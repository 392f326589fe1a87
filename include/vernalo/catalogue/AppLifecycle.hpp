#pragma once
// The seven app-lifecycle events, one per platform lifecycle notification. Unlike the rest of the
// catalogue they carry no typed values and no custom parameters: a fresh eventId, the wire name and
// an empty parameter list. The event service's lifecycle observers build them and send the bare
// name (no "tremok_" prefix, no parameters); a host app may log one through the facade like any
// event.

#include <string_view>
#include <utility>

#include <vernalo/Event.hpp>
#include <vernalo/Export.hpp>
#include <vernalo/catalogue/CatalogueEvent.hpp>

namespace vernalo {

// The app finished launching. Wire name "app_did_finish_launching", produced by
// "UIApplicationDidFinishLaunchingNotification".
class VERNALO_EXPORT VernaloEventUserEngagementAppDidFinishLaunching final : public Event {
 public:
  static constexpr std::string_view kWireName = "app_did_finish_launching";
  static constexpr std::string_view kShortName = "AppDidFinishLaunching";
  static constexpr std::string_view kNotificationName =
      "UIApplicationDidFinishLaunchingNotification";

  // A fresh eventId, the wire name, no parameters. Cannot fail.
  VernaloEventUserEngagementAppDidFinishLaunching();
  // Decoding only (the key comes from the wire form alone): the event as read, its name and
  // parameters kept even when they are not the class's own.
  VernaloEventUserEngagementAppDidFinishLaunching(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}
};

// The app became active. Wire name "app_did_become_active", produced by
// "UIApplicationDidBecomeActiveNotification".
class VERNALO_EXPORT VernaloEventUserEngagementAppDidBecomeActive final : public Event {
 public:
  static constexpr std::string_view kWireName = "app_did_become_active";
  static constexpr std::string_view kShortName = "AppDidBecomeActive";
  static constexpr std::string_view kNotificationName = "UIApplicationDidBecomeActiveNotification";

  // A fresh eventId, the wire name, no parameters. Cannot fail.
  VernaloEventUserEngagementAppDidBecomeActive();
  // Decoding only (the key comes from the wire form alone): the event as read, its name and
  // parameters kept even when they are not the class's own.
  VernaloEventUserEngagementAppDidBecomeActive(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}
};

// The app is about to resign active. Wire name "app_will_resign_active", produced by
// "UIApplicationWillResignActiveNotification".
class VERNALO_EXPORT VernaloEventUserEngagementAppWillResignActive final : public Event {
 public:
  static constexpr std::string_view kWireName = "app_will_resign_active";
  static constexpr std::string_view kShortName = "AppWillResignActive";
  static constexpr std::string_view kNotificationName = "UIApplicationWillResignActiveNotification";

  // A fresh eventId, the wire name, no parameters. Cannot fail.
  VernaloEventUserEngagementAppWillResignActive();
  // Decoding only (the key comes from the wire form alone): the event as read, its name and
  // parameters kept even when they are not the class's own.
  VernaloEventUserEngagementAppWillResignActive(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}
};

// The app entered the background. Wire name "app_did_enter_background", produced by
// "UIApplicationDidEnterBackgroundNotification".
class VERNALO_EXPORT VernaloEventUserEngagementAppDidEnterBackground final : public Event {
 public:
  static constexpr std::string_view kWireName = "app_did_enter_background";
  static constexpr std::string_view kShortName = "AppDidEnterBackground";
  static constexpr std::string_view kNotificationName =
      "UIApplicationDidEnterBackgroundNotification";

  // A fresh eventId, the wire name, no parameters. Cannot fail.
  VernaloEventUserEngagementAppDidEnterBackground();
  // Decoding only (the key comes from the wire form alone): the event as read, its name and
  // parameters kept even when they are not the class's own.
  VernaloEventUserEngagementAppDidEnterBackground(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}
};

// The app is about to enter the foreground. Wire name "app_will_enter_foreground", produced by
// "UIApplicationWillEnterForegroundNotification".
class VERNALO_EXPORT VernaloEventUserEngagementAppWillEnterForeground final : public Event {
 public:
  static constexpr std::string_view kWireName = "app_will_enter_foreground";
  static constexpr std::string_view kShortName = "AppWillEnterForeground";
  static constexpr std::string_view kNotificationName =
      "UIApplicationWillEnterForegroundNotification";

  // A fresh eventId, the wire name, no parameters. Cannot fail.
  VernaloEventUserEngagementAppWillEnterForeground();
  // Decoding only (the key comes from the wire form alone): the event as read, its name and
  // parameters kept even when they are not the class's own.
  VernaloEventUserEngagementAppWillEnterForeground(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}
};

// The app received a memory warning. Wire name "app_did_receive_memory_warning", produced by
// "UIApplicationDidReceiveMemoryWarningNotification".
class VERNALO_EXPORT VernaloEventUserEngagementAppDidReceiveMemoryWarning final : public Event {
 public:
  static constexpr std::string_view kWireName = "app_did_receive_memory_warning";
  static constexpr std::string_view kShortName = "AppDidReceiveMemoryWarning";
  static constexpr std::string_view kNotificationName =
      "UIApplicationDidReceiveMemoryWarningNotification";

  // A fresh eventId, the wire name, no parameters. Cannot fail.
  VernaloEventUserEngagementAppDidReceiveMemoryWarning();
  // Decoding only (the key comes from the wire form alone): the event as read, its name and
  // parameters kept even when they are not the class's own.
  VernaloEventUserEngagementAppDidReceiveMemoryWarning(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}
};

// The app is about to terminate. Wire name "app_will_terminate", produced by
// "UIApplicationWillTerminateNotification".
class VERNALO_EXPORT VernaloEventUserEngagementAppWillTerminate final : public Event {
 public:
  static constexpr std::string_view kWireName = "app_will_terminate";
  static constexpr std::string_view kShortName = "AppWillTerminate";
  static constexpr std::string_view kNotificationName = "UIApplicationWillTerminateNotification";

  // A fresh eventId, the wire name, no parameters. Cannot fail.
  VernaloEventUserEngagementAppWillTerminate();
  // Decoding only (the key comes from the wire form alone): the event as read, its name and
  // parameters kept even when they are not the class's own.
  VernaloEventUserEngagementAppWillTerminate(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}
};

}  // namespace vernalo

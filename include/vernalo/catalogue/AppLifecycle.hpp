#pragma once
// The seven app-lifecycle events, one per platform lifecycle notification. Unlike the rest of the
// catalogue they carry no typed values and no custom parameters: a fresh eventId, the wire name and
// an empty parameter list. The event service's lifecycle observers build them and send the bare
// name (no "tremok_" prefix, no parameters); a host app may log one through the facade like any
// event.

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include <vernalo/Event.hpp>
#include <vernalo/Json.hpp>
#include <vernalo/catalogue/CatalogueEvent.hpp>

namespace vernalo {

// The app finished launching. Wire name "app_did_finish_launching", produced by
// "UIApplicationDidFinishLaunchingNotification".
class VernaloEventUserEngagementAppDidFinishLaunching final : public Event {
 public:
  static constexpr std::string_view kWireName = "app_did_finish_launching";
  static constexpr std::string_view kShortName = "AppDidFinishLaunching";
  static constexpr std::string_view kNotificationName =
      "UIApplicationDidFinishLaunchingNotification";

  // A fresh eventId, the wire name, no parameters. Cannot fail.
  VernaloEventUserEngagementAppDidFinishLaunching();
  // Decoding only (see catalogue::decode).
  VernaloEventUserEngagementAppDidFinishLaunching(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}

  // Event's form, read as it stands: the name and parameters read are kept even when they are not
  // the class's own. Fails only on Event's members.
  static json::Decoded<VernaloEventUserEngagementAppDidFinishLaunching> fromJson(
      const json::Json& json);
};

// The app became active. Wire name "app_did_become_active", produced by
// "UIApplicationDidBecomeActiveNotification".
class VernaloEventUserEngagementAppDidBecomeActive final : public Event {
 public:
  static constexpr std::string_view kWireName = "app_did_become_active";
  static constexpr std::string_view kShortName = "AppDidBecomeActive";
  static constexpr std::string_view kNotificationName = "UIApplicationDidBecomeActiveNotification";

  // A fresh eventId, the wire name, no parameters. Cannot fail.
  VernaloEventUserEngagementAppDidBecomeActive();
  // Decoding only (see catalogue::decode).
  VernaloEventUserEngagementAppDidBecomeActive(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}

  // Event's form, read as it stands: the name and parameters read are kept even when they are not
  // the class's own. Fails only on Event's members.
  static json::Decoded<VernaloEventUserEngagementAppDidBecomeActive> fromJson(
      const json::Json& json);
};

// The app is about to resign active. Wire name "app_will_resign_active", produced by
// "UIApplicationWillResignActiveNotification".
class VernaloEventUserEngagementAppWillResignActive final : public Event {
 public:
  static constexpr std::string_view kWireName = "app_will_resign_active";
  static constexpr std::string_view kShortName = "AppWillResignActive";
  static constexpr std::string_view kNotificationName = "UIApplicationWillResignActiveNotification";

  // A fresh eventId, the wire name, no parameters. Cannot fail.
  VernaloEventUserEngagementAppWillResignActive();
  // Decoding only (see catalogue::decode).
  VernaloEventUserEngagementAppWillResignActive(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}

  // Event's form, read as it stands: the name and parameters read are kept even when they are not
  // the class's own. Fails only on Event's members.
  static json::Decoded<VernaloEventUserEngagementAppWillResignActive> fromJson(
      const json::Json& json);
};

// The app entered the background. Wire name "app_did_enter_background", produced by
// "UIApplicationDidEnterBackgroundNotification".
class VernaloEventUserEngagementAppDidEnterBackground final : public Event {
 public:
  static constexpr std::string_view kWireName = "app_did_enter_background";
  static constexpr std::string_view kShortName = "AppDidEnterBackground";
  static constexpr std::string_view kNotificationName =
      "UIApplicationDidEnterBackgroundNotification";

  // A fresh eventId, the wire name, no parameters. Cannot fail.
  VernaloEventUserEngagementAppDidEnterBackground();
  // Decoding only (see catalogue::decode).
  VernaloEventUserEngagementAppDidEnterBackground(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}

  // Event's form, read as it stands: the name and parameters read are kept even when they are not
  // the class's own. Fails only on Event's members.
  static json::Decoded<VernaloEventUserEngagementAppDidEnterBackground> fromJson(
      const json::Json& json);
};

// The app is about to enter the foreground. Wire name "app_will_enter_foreground", produced by
// "UIApplicationWillEnterForegroundNotification".
class VernaloEventUserEngagementAppWillEnterForeground final : public Event {
 public:
  static constexpr std::string_view kWireName = "app_will_enter_foreground";
  static constexpr std::string_view kShortName = "AppWillEnterForeground";
  static constexpr std::string_view kNotificationName =
      "UIApplicationWillEnterForegroundNotification";

  // A fresh eventId, the wire name, no parameters. Cannot fail.
  VernaloEventUserEngagementAppWillEnterForeground();
  // Decoding only (see catalogue::decode).
  VernaloEventUserEngagementAppWillEnterForeground(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}

  // Event's form, read as it stands: the name and parameters read are kept even when they are not
  // the class's own. Fails only on Event's members.
  static json::Decoded<VernaloEventUserEngagementAppWillEnterForeground> fromJson(
      const json::Json& json);
};

// The app received a memory warning. Wire name "app_did_receive_memory_warning", produced by
// "UIApplicationDidReceiveMemoryWarningNotification".
class VernaloEventUserEngagementAppDidReceiveMemoryWarning final : public Event {
 public:
  static constexpr std::string_view kWireName = "app_did_receive_memory_warning";
  static constexpr std::string_view kShortName = "AppDidReceiveMemoryWarning";
  static constexpr std::string_view kNotificationName =
      "UIApplicationDidReceiveMemoryWarningNotification";

  // A fresh eventId, the wire name, no parameters. Cannot fail.
  VernaloEventUserEngagementAppDidReceiveMemoryWarning();
  // Decoding only (see catalogue::decode).
  VernaloEventUserEngagementAppDidReceiveMemoryWarning(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}

  // Event's form, read as it stands: the name and parameters read are kept even when they are not
  // the class's own. Fails only on Event's members.
  static json::Decoded<VernaloEventUserEngagementAppDidReceiveMemoryWarning> fromJson(
      const json::Json& json);
};

// The app is about to terminate. Wire name "app_will_terminate", produced by
// "UIApplicationWillTerminateNotification".
class VernaloEventUserEngagementAppWillTerminate final : public Event {
 public:
  static constexpr std::string_view kWireName = "app_will_terminate";
  static constexpr std::string_view kShortName = "AppWillTerminate";
  static constexpr std::string_view kNotificationName = "UIApplicationWillTerminateNotification";

  // A fresh eventId, the wire name, no parameters. Cannot fail.
  VernaloEventUserEngagementAppWillTerminate();
  // Decoding only (see catalogue::decode).
  VernaloEventUserEngagementAppWillTerminate(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}

  // Event's form, read as it stands: the name and parameters read are kept even when they are not
  // the class's own. Fails only on Event's members.
  static json::Decoded<VernaloEventUserEngagementAppWillTerminate> fromJson(const json::Json& json);
};

// The names of the seven notifications, in the order the event service subscribes to them.
inline constexpr std::array<std::string_view, 7> kAppLifecycleNotificationNames = {
    VernaloEventUserEngagementAppWillEnterForeground::kNotificationName,
    VernaloEventUserEngagementAppDidFinishLaunching::kNotificationName,
    VernaloEventUserEngagementAppDidBecomeActive::kNotificationName,
    VernaloEventUserEngagementAppWillResignActive::kNotificationName,
    VernaloEventUserEngagementAppDidEnterBackground::kNotificationName,
    VernaloEventUserEngagementAppWillTerminate::kNotificationName,
    VernaloEventUserEngagementAppDidReceiveMemoryWarning::kNotificationName,
};

// The event that the lifecycle notification `notificationName` produces, built as its default
// constructor does; nullptr for any other name. The event service's observers read its name() and
// send it unprefixed with no parameters.
std::unique_ptr<Event> makeAppLifecycleEvent(std::string_view notificationName);

}  // namespace vernalo

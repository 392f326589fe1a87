#pragma once
// How the event service's lifecycle observers find the app-lifecycle events.

#include <array>
#include <memory>
#include <string_view>

#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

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

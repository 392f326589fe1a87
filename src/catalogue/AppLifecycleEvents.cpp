/*
 * Maps a lifecycle notification name to a freshly built event by testing it against each event
 * type's own kNotificationName in turn.
 */
#include "catalogue/AppLifecycleEvents.hpp"

namespace vernalo {

namespace {

// Compares whole names by content and case, so a prefix or a differently cased name does not
// match.
template <class T>
bool produces(std::string_view notificationName) {
  return notificationName == T::kNotificationName;
}

}  // namespace

// The caller owns the result. A type added to kAppLifecycleNotificationNames also needs a branch
// here, otherwise its notification falls through to nullptr.
std::unique_ptr<Event> makeAppLifecycleEvent(std::string_view notificationName) {
  if (produces<VernaloEventUserEngagementAppDidFinishLaunching>(notificationName))
    return std::make_unique<VernaloEventUserEngagementAppDidFinishLaunching>();
  if (produces<VernaloEventUserEngagementAppDidBecomeActive>(notificationName))
    return std::make_unique<VernaloEventUserEngagementAppDidBecomeActive>();
  if (produces<VernaloEventUserEngagementAppWillResignActive>(notificationName))
    return std::make_unique<VernaloEventUserEngagementAppWillResignActive>();
  if (produces<VernaloEventUserEngagementAppDidEnterBackground>(notificationName))
    return std::make_unique<VernaloEventUserEngagementAppDidEnterBackground>();
  if (produces<VernaloEventUserEngagementAppWillEnterForeground>(notificationName))
    return std::make_unique<VernaloEventUserEngagementAppWillEnterForeground>();
  if (produces<VernaloEventUserEngagementAppDidReceiveMemoryWarning>(notificationName))
    return std::make_unique<VernaloEventUserEngagementAppDidReceiveMemoryWarning>();
  if (produces<VernaloEventUserEngagementAppWillTerminate>(notificationName))
    return std::make_unique<VernaloEventUserEngagementAppWillTerminate>();
  return nullptr;
}

}  // namespace vernalo

#pragma once
// What the request pipeline and the session gate need of the upload coordinator: word of each
// request the batching stage queued, and the check for waiting events each time a session opens.
// The coordinator installs both at start-up; until then they do nothing.

#include <functional>

#include "events/storage/BatchableEvent.hpp"

namespace vernalo {

class UploadCoordinatorSeam {
 public:
  // Told after `event` was written to its lane's queue; returns at once (it may start an upload).
  using EventAdded = std::function<void(const BatchableEvent& event)>;
  // Told each time the session gate newly opens; returns at once.
  using PendingEventsCheck = std::function<void()>;

  // Replace the process-wide hooks (an empty function uninstalls). Any thread.
  static void installEventAdded(EventAdded hook);
  static void installPendingEventsCheck(PendingEventsCheck hook);

  // Run the installed hook on the calling thread; nothing when none is installed. Any thread.
  static void eventAdded(const BatchableEvent& event);
  static void checkPendingEventsAfterStartup();
};

}  // namespace vernalo

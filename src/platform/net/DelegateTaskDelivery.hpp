#pragma once
// How a finished delegate task reaches its session's delegate (internal to the session): the
// response, then the data, the metrics, the observers' taskFinished and the completion message.

#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/net/UrlSession.hpp"

namespace vernalo::platform::detail {

using NotifyTaskFinished = std::function<void(UrlSessionTask&, const UrlSessionTaskMetrics*)>;

struct DelegateTasks {
  // Runs on the session's delegate queue `queue`. A failed task gets no response or data message.
  // A response disposition given later (from any thread) continues the rest on `queue`; `cancel`
  // turns the task's end into `cancelled`. Without a delegate only the observers hear of the task.
  static void deliver(const std::shared_ptr<UrlSessionTask>& task,
                      std::shared_ptr<UrlSessionDelegate> delegate, DataTaskOutcome outcome,
                      std::optional<UrlSessionTaskMetrics> metrics,
                      std::shared_ptr<DispatchQueue> queue, NotifyTaskFinished notify);
};

}  // namespace vernalo::platform::detail

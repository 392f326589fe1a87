/*
 * Carries a finished task's outcome to the delegate in two phases. The response message goes
 * first, with a handler whose answer decides whether the body is delivered; Rest then sends what
 * remains in a fixed order. Pending is shared by the delivering call and the handler, and its
 * mutex settles which of them continues the task. A failed task or a missing delegate skips the
 * first phase.
 */
#include "platform/net/DelegateTaskDelivery.hpp"

#include <mutex>
#include <utility>

namespace vernalo::platform::detail {
namespace {

// What is left of a delegate task's delivery once its response disposition is known.
struct Rest {
  std::shared_ptr<UrlSessionTask> task;
  std::shared_ptr<UrlSessionDelegate> delegate;
  std::string body;
  std::optional<PlatformError> error;
  std::optional<UrlSessionTaskMetrics> metrics;
  NotifyTaskFinished notify;

  // An empty body yields no data message. The observers are told even without a delegate, so
  // notify must hold a callable. The metrics pointer leads into this Rest and lives no longer than
  // it.
  void run(bool withData) {
    if (withData && delegate && !body.empty()) delegate->didReceiveData(*task, body);
    if (metrics && delegate) delegate->didFinishCollectingMetrics(*task, *metrics);
    notify(*task, metrics ? &*metrics : nullptr);
    if (delegate) delegate->didCompleteWithError(*task, error);
  }
};

// The disposition handler's side: runs the rest inline when the delegate answered inside its
// response message, else posts it to the delegate queue. Only the first answer counts.
struct Pending {
  std::mutex mutex;
  bool answered = false;
  // Starts true, so an answer from another thread while the message is still running is also kept
  // for the delivering call, not posted.
  bool insideResponseMessage = true;
  std::optional<UrlSessionResponseDisposition> inlineAnswer;
  Rest rest;
  std::shared_ptr<DispatchQueue> queue;
};

}  // namespace

void DelegateTasks::deliver(const std::shared_ptr<UrlSessionTask>& task,
                            std::shared_ptr<UrlSessionDelegate> delegate, DataTaskOutcome outcome,
                            std::optional<UrlSessionTaskMetrics> metrics,
                            std::shared_ptr<DispatchQueue> queue, NotifyTaskFinished notify) {
  if (!outcome || !delegate) {
    Rest rest{task, std::move(delegate), {}, {}, std::move(metrics), std::move(notify)};
    if (!outcome) rest.error = outcome.error();
    rest.run(false);
    return;
  }
  auto pending = std::make_shared<Pending>();
  // Only the body is moved out here; outcome->response is still read below.
  pending->rest =
      Rest{task, delegate, std::move(outcome->body), {}, std::move(metrics), std::move(notify)};
  pending->queue = std::move(queue);
  // A cancelling answer ends the task the way a cancel would.
  auto finish = [](const std::shared_ptr<Pending>& p, UrlSessionResponseDisposition answer) {
    const bool allowed = answer != UrlSessionResponseDisposition::cancel;
    if (!allowed) {
      const auto& url = p->rest.task->originalRequest().url();
      auto error = PlatformError::url(UrlErrorCode::cancelled,
                                      url ? std::optional(url->absoluteString()) : std::nullopt);
      {
        // The task's own error is written before the rest runs, so observers and delegate find the
        // cancellation already recorded on it.
        std::lock_guard lock(p->rest.task->mutex_);
        p->rest.task->error_ = error;
      }
      p->rest.error = std::move(error);
    }
    p->rest.run(allowed);
  };
  delegate->didReceiveResponse(*task, outcome->response,
                               [weakless = pending, finish](UrlSessionResponseDisposition answer) {
                                 auto& p = weakless;
                                 std::unique_lock lock(p->mutex);
                                 if (p->answered) return;
                                 p->answered = true;
                                 if (p->insideResponseMessage) {
                                   p->inlineAnswer = answer;
                                   return;
                                 }
                                 lock.unlock();
                                 p->queue->async([p, finish, answer] { finish(p, answer); });
                               });
  std::optional<UrlSessionResponseDisposition> answer;
  {
    std::lock_guard lock(pending->mutex);
    // From here on an answer is posted; one stored earlier is picked up under the same lock, so
    // only one side runs finish.
    pending->insideResponseMessage = false;
    answer = pending->inlineAnswer;
  }
  if (answer) finish(pending, *answer);
}

}  // namespace vernalo::platform::detail

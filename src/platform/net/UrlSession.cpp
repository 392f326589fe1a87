/*
 * Moves a task between its states with atomic exchanges, so that when resume and cancel compete,
 * one of them wins each step. A task reaches the core through a weak pointer: while the core
 * lives, starting, cancelling and finishing are handed to it, and once it is gone the task can
 * complete itself with an error. The session owns the core through a shared pointer, creates tasks
 * tied to it, and invalidates it when destroyed.
 */
#include "platform/net/UrlSession.hpp"

#include "platform/net/UrlSessionCore.hpp"
#include "platform/net/UrlSessionObservers.hpp"

// A session's tasks and the session itself: what callers hold. The network loop behind them lives
// in UrlSessionCore.

namespace vernalo::platform {

// ---- UrlSessionTask ----

UrlSessionTask::UrlSessionTask(std::uint64_t identifier, UrlRequest request,
                               DataTaskCompletion completion,
                               std::weak_ptr<detail::UrlSessionCore> core,
                               std::uint64_t sessionIdentifier, bool throughDelegate)
    : identifier_(identifier),
      sessionIdentifier_(sessionIdentifier),
      throughDelegate_(throughDelegate),
      request_(std::move(request)),
      completion_(std::move(completion)),
      core_(std::move(core)) {}

UrlSessionTask::~UrlSessionTask() = default;

// Returns a copy made under the lock, so the caller's value does not change as the task moves on.
std::optional<HttpUrlResponse> UrlSessionTask::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

std::optional<PlatformError> UrlSessionTask::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void UrlSessionTask::resume() {
  auto expected = UrlSessionTaskState::suspended;
  // Only the call that takes the state out of suspended goes on; a repeated resume, or one after
  // cancel, does nothing.
  if (!state_.compare_exchange_strong(expected, UrlSessionTaskState::running)) return;
  if (auto core = core_.lock()) {
    core->start(shared_from_this());
  } else {
    completeOrphaned();
  }
}

void UrlSessionTask::completeOrphaned() {
  // The session and its queue are gone: the completion still runs once, here, with `cancelled`.
  DataTaskCompletion completion;
  const auto& url = request_.url();
  auto error = PlatformError::url(UrlErrorCode::cancelled,
                                  url ? std::optional(url->absoluteString()) : std::nullopt);
  {
    std::lock_guard lock(mutex_);
    error_ = error;
    // Moved out under the lock but called after its release: a completion that asks for error()
    // would otherwise need mutex_ while this thread holds it.
    completion = std::move(completion_);
  }
  // Stored before the completion runs, so the completion finds the task completed and its error
  // set.
  state_.store(UrlSessionTaskState::completed);
  if (completion) completion(std::unexpected(std::move(error)));
}

void UrlSessionTask::cancel() {
  auto state = state_.load();
  while (state == UrlSessionTaskState::suspended || state == UrlSessionTaskState::running) {
    // A failed exchange reloads state and the loop tests it again. A successful one leaves state
    // at its value before canceling, which the branches below use to tell a suspended task from a
    // running one.
    if (state_.compare_exchange_weak(state, UrlSessionTaskState::canceling)) break;
  }
  if (state == UrlSessionTaskState::canceling || state == UrlSessionTaskState::completed) return;
  auto core = core_.lock();
  if (!core) {
    if (state == UrlSessionTaskState::suspended) completeOrphaned();
    return;
  }
  // A task cancelled while suspended has not been through resume, so it is finished directly with
  // the error; a running one is looked up in the core by its identifier.
  if (state == UrlSessionTaskState::suspended) {
    const auto& url = request_.url();
    core->finishWithoutNetwork(
        shared_from_this(),
        PlatformError::url(UrlErrorCode::cancelled,
                           url ? std::optional(url->absoluteString()) : std::nullopt));
  } else {
    core->cancel(identifier_);
  }
}

// ---- UrlSession ----

UrlSession::UrlSession(std::shared_ptr<detail::UrlSessionCore> core) : core_(std::move(core)) {}

std::shared_ptr<UrlSession> UrlSession::makeSession(UrlSessionConfiguration configuration,
                                                    std::shared_ptr<UrlSessionDelegate> delegate,
                                                    std::shared_ptr<DispatchQueue> delegateQueue) {
  auto core = std::make_shared<detail::UrlSessionCore>(
      std::move(configuration), std::move(delegate), std::move(delegateQueue));
  core->startWorker();
  return std::shared_ptr<UrlSession>(new UrlSession(std::move(core)));
}

std::shared_ptr<UrlSession> UrlSession::shared() {
  // The pointer is never deleted, so ~UrlSession does not run for the shared session when the
  // process exits.
  static const auto* session = new std::shared_ptr<UrlSession>(
      makeSession(UrlSessionConfiguration::defaultConfiguration(), nullptr, nullptr));
  return *session;
}

// The same call as finishTasksAndInvalidate; only invalidateAndCancel passes true.
UrlSession::~UrlSession() { core_->invalidate(false); }

std::shared_ptr<UrlSessionTask> UrlSession::newTask(UrlRequest request,
                                                    DataTaskCompletion completion,
                                                    bool throughDelegate) {
  // The task and its count in one allocation (the constructor is the session's alone).
  struct Made : UrlSessionTask {
    Made(std::uint64_t identifier, UrlRequest request, DataTaskCompletion completion,
         std::weak_ptr<detail::UrlSessionCore> core, std::uint64_t sessionIdentifier,
         bool throughDelegate)
        : UrlSessionTask(identifier, std::move(request), std::move(completion), std::move(core),
                         sessionIdentifier, throughDelegate) {}
  };
  std::shared_ptr<UrlSessionTask> task =
      std::make_shared<Made>(core_->nextIdentifier(), std::move(request), std::move(completion),
                             core_, core_->sessionIdentifier(), throughDelegate);
  // Observers hear of the task before the caller receives it, and so before it can be resumed.
  for (const auto& observer : detail::UrlSessionObservers::live()) observer->taskCreated(*task);
  return task;
}

std::shared_ptr<UrlSessionDelegate> UrlSession::delegate() const { return core_->delegate(); }

std::shared_ptr<UrlSessionTask> UrlSession::send(UrlRequest request,
                                                 DataTaskCompletion completion) {
  auto task = dataTask(std::move(request), std::move(completion));
  // The task is started before it is returned, so the completion must not count on the caller
  // already holding the pointer.
  task->resume();
  return task;
}

void UrlSession::finishTasksAndInvalidate() { core_->invalidate(false); }

void UrlSession::invalidateAndCancel() { core_->invalidate(true); }

const UrlSessionConfiguration& UrlSession::configuration() const { return core_->configuration(); }

const std::shared_ptr<DispatchQueue>& UrlSession::delegateQueue() const {
  return core_->delegateQueue();
}

// The observer goes to UrlSessionObservers, not into this session's core; newTask asks the same
// place whom to tell.
void UrlSession::addObserver(const std::shared_ptr<UrlSessionObserver>& observer) {
  detail::UrlSessionObservers::add(observer);
}

void UrlSession::removeObserver(const UrlSessionObserver* observer) {
  detail::UrlSessionObservers::remove(observer);
}

}  // namespace vernalo::platform

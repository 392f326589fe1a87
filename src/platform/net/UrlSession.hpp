#pragma once
// A URL session over libcurl's multi interface: one network thread and one serial delegate queue
// per session. Tasks run concurrently; completions and delegate messages run on the delegate queue.
// (UrlSession.cpp: the session, its tasks and the network loop; CurlTransfer: one transfer's set-up
// and callbacks; CurlErrors: curl codes to URL errors; CurlTaskMetrics: a task's metrics.)

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/net/HttpUrlResponse.hpp"
#include "platform/net/PlatformError.hpp"
#include "platform/net/UrlRequest.hpp"
#include "platform/net/UrlSessionConfiguration.hpp"
#include "platform/net/UrlSessionDelegate.hpp"
#include "platform/net/UrlSessionTaskMetrics.hpp"

namespace vernalo::platform {

class UrlSession;
namespace detail {
class UrlSessionCore;
struct Transfer;
}  // namespace detail

// What a data task delivers: the whole (decoded) body and the final answer's head. Every HTTP
// status, 4xx and 5xx included, is a success here.
struct DataTaskResult {
  std::string body;
  HttpUrlResponse response;
};
using DataTaskOutcome = std::expected<DataTaskResult, PlatformError>;
using DataTaskCompletion = std::move_only_function<void(DataTaskOutcome)>;

// The platform's task states, with its values.
enum class UrlSessionTaskState : int { running = 0, suspended = 1, canceling = 2, completed = 3 };

// One request in a session. Made suspended by UrlSession::dataTask; resume() starts it.
// Thread-safe.
class UrlSessionTask : public std::enable_shared_from_this<UrlSessionTask> {
 public:
  ~UrlSessionTask();

  // Unique within its session, counting from 1 in creation order.
  std::uint64_t taskIdentifier() const { return identifier_; }
  // The request as given to dataTask.
  const UrlRequest& originalRequest() const { return request_; }
  UrlSessionTaskState state() const { return state_.load(); }
  // The final answer's head, once it arrived (before the completion runs).
  std::optional<HttpUrlResponse> response() const;
  // The failure, once the task completed with one.
  std::optional<PlatformError> error() const;
  std::int64_t countOfBytesSent() const { return bytesSent_.load(); }
  // Body bytes received after decoding.
  std::int64_t countOfBytesReceived() const { return bytesReceived_.load(); }

  // Starts a suspended task; does nothing otherwise. Returns at once.
  void resume();
  // Cancels a task that has not completed: it completes with `cancelled` (-999) on the delegate
  // queue. Does nothing once it completed.
  void cancel();
  // (resume and cancel of a task whose session no longer exists complete it with `cancelled` on the
  // calling thread: a completion always runs exactly once.)

 private:
  friend class UrlSession;
  friend class detail::UrlSessionCore;
  friend struct detail::Transfer;
  UrlSessionTask(std::uint64_t identifier, UrlRequest request, DataTaskCompletion completion,
                 std::weak_ptr<detail::UrlSessionCore> core);
  void completeOrphaned();

  const std::uint64_t identifier_;
  const UrlRequest request_;
  DataTaskCompletion completion_;
  std::weak_ptr<detail::UrlSessionCore> core_;
  std::atomic<UrlSessionTaskState> state_{UrlSessionTaskState::suspended};
  std::atomic<std::int64_t> bytesSent_{0};
  std::atomic<std::int64_t> bytesReceived_{0};
  mutable std::mutex mutex_;
  std::optional<HttpUrlResponse> response_;
  std::optional<PlatformError> error_;
};

// Observes every task of every session of the process (the hook of the network performance
// monitor). Calls come from any thread; an observer must be quick and thread-safe.
class UrlSessionObserver {
 public:
  virtual ~UrlSessionObserver() = default;
  // A task was made (before the caller can resume it); on the thread that made it.
  virtual void taskCreated(UrlSessionTask& task) {}
  // A task finished: after its delegate saw the metrics, before its completion runs; on the
  // session's delegate queue. `metrics` is absent for a task that never reached the network.
  virtual void taskFinished(UrlSessionTask& task, const UrlSessionTaskMetrics* metrics) {}
};

class UrlSession : public std::enable_shared_from_this<UrlSession> {
 public:
  // A session with `configuration` and an optional delegate (held until invalidation).
  static std::shared_ptr<UrlSession> make(
      UrlSessionConfiguration configuration = UrlSessionConfiguration::defaultConfiguration(),
      std::shared_ptr<UrlSessionDelegate> delegate = nullptr);
  // The process-wide session with the default configuration and no delegate.
  static std::shared_ptr<UrlSession> shared();

  // Dropping the last reference lets running tasks finish (as finishTasksAndInvalidate); their
  // completions still run.
  ~UrlSession();
  UrlSession(const UrlSession&) = delete;
  UrlSession& operator=(const UrlSession&) = delete;

  // A suspended data task for `request`; its completion runs once, on the delegate queue. On an
  // invalidated session the task completes at resume() with `cancelled`.
  std::shared_ptr<UrlSessionTask> dataTask(UrlRequest request, DataTaskCompletion completion);
  // dataTask + resume in one call.
  std::shared_ptr<UrlSessionTask> send(UrlRequest request, DataTaskCompletion completion);

  // No new tasks; running ones finish; then the delegate is released.
  void finishTasksAndInvalidate();
  // No new tasks; running ones complete with `cancelled`; then the delegate is released.
  void invalidateAndCancel();

  const UrlSessionConfiguration& configuration() const;
  // The serial queue of completions and delegate messages (one per session).
  const std::shared_ptr<DispatchQueue>& delegateQueue() const;

  // Process-wide observers of task creation and completion; held weakly, removed when expired.
  static void addObserver(const std::shared_ptr<UrlSessionObserver>& observer);
  static void removeObserver(const UrlSessionObserver* observer);

 private:
  explicit UrlSession(std::shared_ptr<detail::UrlSessionCore> core);
  std::shared_ptr<detail::UrlSessionCore> core_;
};

}  // namespace vernalo::platform

#pragma once
// A URL session over libcurl's multi interface: one network thread and one serial delegate queue
// per session. Tasks run concurrently; completions and delegate messages run on the delegate queue.
// The network thread serves that queue itself while the session lives (a completion runs right
// where its transfer finished, no thread hop), so a long block on the delegate queue holds up the
// session's transfers; once the session is invalidated and idle, the queue gets a thread of its
// own. Connections stay open across bursts (up to a fixed cache), and easy handles are reused.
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

#include "vernalo/Export.hpp"
#include "vernalo/platform/dispatch/DispatchQueue.hpp"
#include "vernalo/platform/net/HttpUrlResponse.hpp"
#include "vernalo/platform/net/PlatformError.hpp"
#include "vernalo/platform/net/UrlRequest.hpp"
#include "vernalo/platform/net/UrlSessionConfiguration.hpp"
#include "vernalo/platform/net/UrlSessionDelegate.hpp"
#include "vernalo/platform/net/UrlSessionTaskMetrics.hpp"

namespace vernalo::platform {

class UrlSession;
namespace detail {
class UrlSessionCore;
struct Transfer;
struct DelegateTasks;
}  // namespace detail

// What a data task delivers: the whole (decoded) body and the final answer's head. Every HTTP
// status, 4xx and 5xx included, is a success here.
struct VERNALO_EXPORT DataTaskResult {
  std::string body;
  HttpUrlResponse response;
};
using DataTaskOutcome = std::expected<DataTaskResult, PlatformError>;
using DataTaskCompletion = std::move_only_function<void(DataTaskOutcome)>;

// What a download task delivers: a file URL of the body, written into "tmp" under the sandbox root
// and removed once the completion returns (a caller that keeps it moves it away), and the head.
struct VERNALO_EXPORT DownloadTaskResult {
  Url location;
  HttpUrlResponse response;
};
using DownloadTaskOutcome = std::expected<DownloadTaskResult, PlatformError>;
using DownloadTaskCompletion = std::move_only_function<void(DownloadTaskOutcome)>;

// The platform's task states, with its values.
enum class UrlSessionTaskState : int { running = 0, suspended = 1, canceling = 2, completed = 3 };

// One request in a session. Made suspended by UrlSession::dataTask; resume() starts it.
// Thread-safe.
class VERNALO_EXPORT UrlSessionTask : public std::enable_shared_from_this<UrlSessionTask> {
 public:
  ~UrlSessionTask();

  // Unique within its session, counting from 1 in creation order.
  std::uint64_t taskIdentifier() const { return identifier_; }
  // Unique within the process, one per session, counting from 1: with taskIdentifier() it tells
  // tasks of different sessions apart.
  std::uint64_t sessionIdentifier() const { return sessionIdentifier_; }
  // Made without a completion: answered through the session's delegate.
  bool isDelegateTask() const { return throughDelegate_; }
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
  friend struct detail::DelegateTasks;
  // Made by the session only: kept out of the library's exports (it names the session's internals).
  __attribute__((visibility("hidden")))
  UrlSessionTask(std::uint64_t identifier, UrlRequest request, DataTaskCompletion completion,
                 std::weak_ptr<detail::UrlSessionCore> core, std::uint64_t sessionIdentifier = 0,
                 bool throughDelegate = false);
  void completeOrphaned();

  const std::uint64_t identifier_;
  const std::uint64_t sessionIdentifier_;
  const bool throughDelegate_;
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
class VERNALO_EXPORT UrlSessionObserver {
 public:
  virtual ~UrlSessionObserver() = default;
  // A task was made (before the caller can resume it); on the thread that made it.
  virtual void taskCreated(UrlSessionTask& task) {}
  // A task finished: after its delegate saw the metrics, before its completion runs; on the
  // session's delegate queue. `metrics` is absent for a task that never reached the network.
  virtual void taskFinished(UrlSessionTask& task, const UrlSessionTaskMetrics* metrics) {}
};

// The task forms and the session factory below run through the session class's method table
// (UrlSessionMethods.hpp), so they can be exchanged at run time; without an entry they run the
// platform's own implementation.
class VERNALO_EXPORT UrlSession : public std::enable_shared_from_this<UrlSession> {
 public:
  // A session with `configuration` and an optional delegate (held until invalidation); its
  // completions and delegate messages run on its own queue. Goes through the factory below.
  static std::shared_ptr<UrlSession> make(
      UrlSessionConfiguration configuration = UrlSessionConfiguration::defaultConfiguration(),
      std::shared_ptr<UrlSessionDelegate> delegate = nullptr);
  // The session factory: as above, with completions and delegate messages on `delegateQueue` (which
  // must be serial) when one is given, else on the session's own queue.
  static std::shared_ptr<UrlSession> make(UrlSessionConfiguration configuration,
                                          std::shared_ptr<UrlSessionDelegate> delegate,
                                          std::shared_ptr<DispatchQueue> delegateQueue);
  // The process-wide session with the default configuration and no delegate (not made through the
  // factory).
  static std::shared_ptr<UrlSession> shared();

  // Dropping the last reference lets running tasks finish (as finishTasksAndInvalidate); their
  // completions still run.
  ~UrlSession();
  UrlSession(const UrlSession&) = delete;
  UrlSession& operator=(const UrlSession&) = delete;

  // A suspended data task for `request`; its completion runs once, on the delegate queue. On an
  // invalidated session the task completes at resume() with `cancelled`.
  std::shared_ptr<UrlSessionTask> dataTask(UrlRequest request, DataTaskCompletion completion);
  // The same for a URL: a request with the default 60 s time-out and no header fields.
  std::shared_ptr<UrlSessionTask> dataTask(const Url& url, DataTaskCompletion completion);
  // A data task that sends `data` as its body (none: an empty body); a request without a method
  // goes out as "POST".
  std::shared_ptr<UrlSessionTask> uploadTask(UrlRequest request, std::optional<std::string> data,
                                             DataTaskCompletion completion);
  // A task whose body is handed over as a file (see DownloadTaskResult); a failure to write the
  // file completes it with `cannotCreateFile`.
  std::shared_ptr<UrlSessionTask> downloadTask(UrlRequest request,
                                               DownloadTaskCompletion completion);
  // Delegate tasks: suspended data tasks answered through the delegate's response, data,
  // metrics and completion messages (UrlSessionDelegate) in place of a completion.
  std::shared_ptr<UrlSessionTask> dataTask(UrlRequest request);
  std::shared_ptr<UrlSessionTask> dataTask(const Url& url);
  // A completion handler of any of the forms above may be empty: the task then runs, unobserved.

  // dataTask + resume in one call.
  std::shared_ptr<UrlSessionTask> send(UrlRequest request, DataTaskCompletion completion);

  // The delegate the session was made with (null when none, or once invalidated and idle).
  std::shared_ptr<UrlSessionDelegate> delegate() const;

  // No new tasks; running ones finish; then the delegate is released.
  void finishTasksAndInvalidate();
  // No new tasks; running ones complete with `cancelled`; then the delegate is released.
  void invalidateAndCancel();

  const UrlSessionConfiguration& configuration() const;
  // The serial queue of completions and delegate messages (one per session), served by the
  // session's network thread (see the top of this file).
  const std::shared_ptr<DispatchQueue>& delegateQueue() const;

  // Process-wide observers of task creation and completion; held weakly, removed when expired.
  static void addObserver(const std::shared_ptr<UrlSessionObserver>& observer);
  static void removeObserver(const UrlSessionObserver* observer);

 private:
  friend struct UrlSessionMethods;
  // Kept out of the library's exports, as the task's constructor above.
  __attribute__((visibility("hidden"))) explicit UrlSession(
      std::shared_ptr<detail::UrlSessionCore> core);
  // The platform's own implementations behind the method table's entries.
  static std::shared_ptr<UrlSession> makeSession(UrlSessionConfiguration configuration,
                                                 std::shared_ptr<UrlSessionDelegate> delegate,
                                                 std::shared_ptr<DispatchQueue> delegateQueue);
  std::shared_ptr<UrlSessionTask> newTask(UrlRequest request, DataTaskCompletion completion,
                                          bool throughDelegate);
  std::shared_ptr<UrlSessionTask> newUploadTask(UrlRequest request, std::optional<std::string> data,
                                                DataTaskCompletion completion);
  std::shared_ptr<UrlSessionTask> newDownloadTask(UrlRequest request,
                                                  DownloadTaskCompletion completion);
  std::shared_ptr<detail::UrlSessionCore> core_;
};

}  // namespace vernalo::platform

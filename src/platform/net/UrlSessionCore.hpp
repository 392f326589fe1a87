#pragma once
// The core of a URL session (internal to the session): its network thread and loop over curl's
// multi interface, the tasks queued for it, and how a finished task reaches the delegate queue.
// How one transfer is set up and filled lives in CurlTransfer, the URL error of a failed transfer
// in CurlErrors, its metrics in CurlTaskMetrics, the handshake's trust decision in ServerTrust.
//
// The network thread owns the multi handle, the transfer table and the idle easy handles; the
// public members are for any thread. Locks: mutex_ and wakeMutex_ are never held together;
// wakeMutex_ is a leaf, which the delegate queue's own lock may be held around (a block queued for
// the delegate queue wakes the loop), never the other way round.

#include "platform/net/CurlLibrary.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/ExitGate.hpp"
#include "platform/net/CurlTransfer.hpp"
#include "platform/net/ServerTrust.hpp"
#include "platform/net/UrlSession.hpp"

namespace vernalo::platform::detail {

class UrlSessionCore : public std::enable_shared_from_this<UrlSessionCore> {
 public:
  UrlSessionCore(UrlSessionConfiguration configuration,
                 std::shared_ptr<UrlSessionDelegate> delegate,
                 std::shared_ptr<DispatchQueue> delegateQueue);
  ~UrlSessionCore();
  UrlSessionCore(const UrlSessionCore&) = delete;
  UrlSessionCore& operator=(const UrlSessionCore&) = delete;

  // Starts the network thread. It holds the core while it runs; it ends once the session is
  // invalidated and every task has completed, or when the process exits. Called once, by the
  // session's factory. Where the system refuses the thread (a pids limit) it logs so, the pool
  // serves the delegate queue from then on, and each later start() tries again.
  void startWorker();

  std::uint64_t nextIdentifier() { return nextIdentifier_.fetch_add(1) + 1; }
  std::uint64_t sessionIdentifier() const { return sessionIdentifier_; }

  // Queues a resumed task for the network thread; a session already invalidated completes it as
  // cancelled, and one whose network thread the system refuses (now as before) completes it as
  // unable to connect. Any thread.
  void start(std::shared_ptr<UrlSessionTask> task);
  // Cancels the running task `taskId` (nothing when it is gone). Any thread.
  void cancel(std::uint64_t taskId);
  // No task starts from now on; with `cancelRunning` those running are cancelled. Any thread.
  void invalidate(bool cancelRunning);

  // Completes a task that never reached the network (bad URL, cancelled while suspended, session
  // invalidated) on the delegate queue. Any thread.
  void finishWithoutNetwork(const std::shared_ptr<UrlSessionTask>& task, PlatformError error);

  const UrlSessionConfiguration& configuration() const { return configuration_; }
  // The caller's queue when the session was made with one, else the one the network thread serves.
  const std::shared_ptr<DispatchQueue>& delegateQueue() const {
    return externalQueue_ ? externalQueue_ : delegateServer_.queue();
  }
  std::shared_ptr<UrlSessionDelegate> delegate() const;

 private:
  // Starts the network thread; false when the system refuses it (logged at the first refusal
  // since one ran). Under mutex_.
  bool spawnWorkerLocked();
  bool openNetwork();
  void wake();
  void waitIdle();
  void tearDownNetwork();
  void releaseNetwork();
  void run();
  // Watches, for a short bounded while, for a start queued by a caller; true when one came.
  bool awaitFollowUp() const;
  void begin(std::shared_ptr<UrlSessionTask> task);
  std::unique_ptr<Transfer> takeTransfer(std::uint64_t id);
  void retireFinished();
  std::optional<UrlSessionTaskMetrics> metricsIfWanted(const Transfer& transfer) const;
  void recycle(Transfer& transfer, bool clean);
  void abort(std::uint64_t id, UrlErrorCode code);
  void expireOverdue();
  void finish(std::uint64_t id, CURLcode result);
  // Completes `task` with `outcome` on the delegate queue, telling `delegate` (the session's, read
  // by the caller) and the observers. Any thread.
  void deliver(const std::shared_ptr<UrlSessionTask>& task, DataTaskOutcome outcome,
               std::optional<UrlSessionTaskMetrics> metrics,
               std::shared_ptr<UrlSessionDelegate> delegate);

  const UrlSessionConfiguration configuration_;
  // Made by the network thread when its first request opens the network; released by it once its
  // connections are closed.
  std::unique_ptr<TrustStore> trust_;
  mutable std::mutex mutex_;
  // Under mutex_; only the network thread changes it (released once the loop ends), so that thread
  // reads it without the lock.
  std::shared_ptr<UrlSessionDelegate> delegate_;
  // Set by the network thread when it opens the network, cleared when it lets go of it (both under
  // wakeMutex_); read by whoever wakes the loop (under wakeMutex_) and by the network thread.
  std::atomic<CURLM*> multi_{nullptr};
  // Network thread only: why the network does not open (curl does not load); every request of the
  // session then fails with it.
  std::optional<std::string> networkFailure_;
  // Network thread only: its pass of libcrypto's exit gate, held from the network's opening until
  // the thread let go of OpenSSL.
  ExitGate::Pass cryptoPass_;
  // Waking the loop: a waker uses the multi handle only while the loop still has it, and the
  // loop's wait before the network is open (see waitIdle) reads its flag under it. A leaf lock.
  std::mutex wakeMutex_;
  std::condition_variable idleWake_;
  bool idleWoken_ = false;
  DispatchQueueServer delegateServer_;
  // Set when the session was made with a delegate queue of the caller's.
  const std::shared_ptr<DispatchQueue> externalQueue_;
  const std::uint64_t sessionIdentifier_;
  std::atomic<std::uint64_t> nextIdentifier_{0};
  bool invalidated_ = false;
  bool cancelAll_ = false;
  // A network thread was started; `workerRefused_`: the last start was refused.
  bool workerStarted_ = false;
  bool workerRefused_ = false;
  // The network loop gave up its multi handle (tearDownNetwork): nothing may wake it any more.
  bool loopDone_ = false;
  // The network thread waits (or is about to): the first start queued meanwhile wakes it and
  // clears this.
  bool polling_ = false;
  std::vector<std::shared_ptr<UrlSessionTask>> pendingStarts_;
  // pendingStarts_ is not empty: set with it under mutex_, read without the lock by the loop's
  // watch for a follow-up request.
  std::atomic<bool> startQueued_{false};
  std::vector<std::uint64_t> pendingCancels_;
  // Network thread only: what the loop took of pendingStarts_ and pendingCancels_, swapped with
  // them under mutex_ and handed back empty, so a start queued by a caller reuses their room.
  std::vector<std::shared_ptr<UrlSessionTask>> takenStarts_;
  std::vector<std::uint64_t> takenCancels_;
  // Set before the network thread starts; read by its handshakes.
  TransferTrust transferTrust_;
  // Network thread only.
  std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;
  // Transfers that finished in this round, out of the table, their completions queued: their
  // handles leave the multi handle and go back to the pool (`clean`: see recycle) once those
  // completions ran (retireFinished), so the caller a completion wakes does not wait for it.
  struct Finished {
    std::unique_ptr<Transfer> transfer;
    bool clean = false;
  };
  std::vector<Finished> finished_;
  std::vector<PooledHandle> idleHandles_;
};

}  // namespace vernalo::platform::detail

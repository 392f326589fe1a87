#pragma once
// Operation queues: a named queue that runs asynchronous operations, at most a given number at
// once, in the order they were added.
//
// An operation is asynchronous: the queue calls start() on one of its threads, and the operation
// counts as running until it calls markFinished() itself, maybe much later and from another thread
// (a network answer, say). The queue keeps a running operation alive until it has finished, so the
// work it waits for may hold it weakly. Operations are never started twice.
//
//   auto queue = std::make_shared<OperationQueue>("qx.example.upload", 2, Qos::utility);
//   queue->addOperation(std::make_shared<MyOperation>(…));  // MyOperation::start() calls
//                                                           // markExecuting(), later
//                                                           markFinished()

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/Qos.hpp"

namespace vernalo::platform {

class DispatchQueue;

class Operation {
 public:
  Operation() = default;
  virtual ~Operation() = default;
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Runs the operation. Called once by the queue, on one of the queue's threads, with no lock of
  // the queue held. Every run ends with markFinished(); an operation cancelled before it started
  // should just call markFinished().
  virtual void start() = 0;

  // Marks the operation cancelled; one that is executing is marked finished at once (what it waits
  // for still runs; the queue no longer counts it). Any thread.
  void cancel();
  bool isCancelled() const;
  bool isExecuting() const;
  bool isFinished() const;

 protected:
  // The operation runs (from start()).
  void markExecuting();
  // The operation is done: no longer executing, finished for good. Only the first call counts; the
  // queue then starts the next waiting operation. Any thread, lock-free for the caller.
  void markFinished();

 private:
  friend class OperationQueue;
  // The queue's hook, called once, after the operation was marked finished, with no lock held.
  void setFinishedHandler(std::function<void()> handler);

  mutable std::mutex mutex_;
  bool cancelled_ = false;
  bool executing_ = false;
  bool finished_ = false;
  std::function<void()> onFinished_;
};

class OperationQueue {
 public:
  // A queue whose operations start on a concurrent dispatch queue labelled `name`, at most
  // `maxConcurrentOperationCount` (at least 1) unfinished at once.
  OperationQueue(std::string name, std::size_t maxConcurrentOperationCount, Qos qos);
  // Operations already added keep running and finish normally; waiting ones still start.
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  const std::string& name() const;
  std::size_t maxConcurrentOperationCount() const;
  Qos qos() const;

  // Queues `operation` (null and an operation added before are ignored) and starts it when fewer
  // than the maximum are running. Returns at once. Any thread.
  void addOperation(std::shared_ptr<Operation> operation);
  // Operations added and not yet finished: waiting and running. Any thread.
  std::size_t operationCount() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vernalo::platform

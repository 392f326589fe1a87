#pragma once
// The one serial queue on which screen recording turns captured frames into records: the
// screenshot and wireframe processors run on it one frame at a time, so neither needs a lock for
// its own state between passes and a frame's work never runs on the main thread. Made once by the
// SDK's composition root and handed to each processor by reference. The memory the frames free is
// released from here (`freedMemory()`), so the interval holds across the processors of mode
// changes.
//
// The queue is served by a thread of its own in Linux's batch scheduling class (SCHED_BATCH, the
// same nice value). A capture pass hands its frame over from the host's main thread; a thread of
// the normal class woken there may take the main thread's core at once (wake-up preemption) for
// the milliseconds of an encode, which the pass then waits out. A batch thread is never woken onto
// a busy core ahead of the thread that woke it: it runs on an idle core, or when the main thread
// waits or its time slice ends, so the frame's work yields to the app's user interface as utility
// work does on the phone. Only this thread, which the SDK made and runs nothing but frame
// processing, has its class changed. When the class cannot be set the thread runs in the normal
// class; when no thread can be started, the queue is served by the dispatch layer's pool.
//
// Threads: any (`freedMemory()` on the queue only); the queue lives as long as this object and
// whoever still holds `queue()`. When the object goes, its thread runs what is queued and ends;
// what is queued later gets a thread from the pool. Lock order: the serving state's lock is taken
// under the dispatch queue's own (when a block arrives), never the other way round, and is not
// held while a block runs.

#include <memory>
#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"
#include "recording/capture/VernaloFreedMemoryRelease.hpp"

namespace vernalo {

class VernaloScreenRecordingProcessingQueue {
 public:
  static constexpr const char* kLabel = "screenRecording.processing";

  // `release` empty: the C library's (see VernaloFreedMemoryRelease).
  explicit VernaloScreenRecordingProcessingQueue(VernaloFreedMemoryRelease::Release release = {});
  ~VernaloScreenRecordingProcessingQueue();
  VernaloScreenRecordingProcessingQueue(const VernaloScreenRecordingProcessingQueue&) = delete;
  VernaloScreenRecordingProcessingQueue& operator=(const VernaloScreenRecordingProcessingQueue&) =
      delete;

  // The serial utility queue labelled kLabel. Never null.
  const std::shared_ptr<platform::DispatchQueue>& queue() const;

  // Whether the serving thread runs in the batch class (false until it has started, and where the
  // system refused the class). Any thread.
  bool servedInBatchClass() const;

  // What a processor tells after each frame it processed. On the queue only.
  VernaloFreedMemoryRelease& freedMemory() { return freedMemory_; }

 private:
  struct Serving;
  std::shared_ptr<Serving> serving_;
  VernaloFreedMemoryRelease freedMemory_;  // on the queue only
};

}  // namespace vernalo

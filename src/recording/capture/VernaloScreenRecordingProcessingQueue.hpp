#pragma once
// The one serial queue on which screen recording turns captured frames into records: the
// screenshot and wireframe processors run on it one frame at a time, so neither needs a lock for
// its own state between passes and a frame's work never runs on the main thread. Made once by the
// SDK's composition root and handed to each processor by reference. The memory the frames free is
// released from here (`freedMemory()`), so the interval holds across the processors of mode
// changes.
//
// Threads: `queue()` any; the queue lives as long as this object and whoever still holds it.
// `freedMemory()` on the queue only.

#include <memory>
#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"
#include "recording/capture/VernaloFreedMemoryRelease.hpp"

namespace vernalo {

class VernaloScreenRecordingProcessingQueue {
 public:
  static constexpr const char* kLabel = "screenRecording.processing";

  // `release` empty: the C library's (see VernaloFreedMemoryRelease).
  explicit VernaloScreenRecordingProcessingQueue(VernaloFreedMemoryRelease::Release release = {})
      : queue_(platform::DispatchQueue::create(kLabel, platform::QueueKind::serial,
                                               platform::Qos::utility)),
        freedMemory_(std::move(release)) {}
  VernaloScreenRecordingProcessingQueue(const VernaloScreenRecordingProcessingQueue&) = delete;
  VernaloScreenRecordingProcessingQueue& operator=(const VernaloScreenRecordingProcessingQueue&) =
      delete;

  // The serial utility queue labelled kLabel. Never null.
  const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

  // What a processor tells after each frame it processed. On the queue only.
  VernaloFreedMemoryRelease& freedMemory() { return freedMemory_; }

 private:
  std::shared_ptr<platform::DispatchQueue> queue_;
  VernaloFreedMemoryRelease freedMemory_;  // on the queue only
};

}  // namespace vernalo

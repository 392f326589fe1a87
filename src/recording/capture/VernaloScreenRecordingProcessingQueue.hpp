#pragma once
// The one serial queue on which screen recording turns captured frames into records: the
// screenshot and wireframe processors run on it one frame at a time, so neither needs a lock for
// its own state between passes and a frame's work never runs on the main thread. Made once by the
// SDK's composition root and handed to each processor by reference.
//
// Threads: any; the queue lives as long as this object and whoever still holds `queue()`.

#include <memory>

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {

class VernaloScreenRecordingProcessingQueue {
 public:
  static constexpr const char* kLabel = "screenRecording.processing";

  VernaloScreenRecordingProcessingQueue()
      : queue_(platform::DispatchQueue::create(kLabel, platform::QueueKind::serial,
                                               platform::Qos::utility)) {}
  VernaloScreenRecordingProcessingQueue(const VernaloScreenRecordingProcessingQueue&) = delete;
  VernaloScreenRecordingProcessingQueue& operator=(const VernaloScreenRecordingProcessingQueue&) =
      delete;

  // The serial utility queue labelled kLabel. Never null.
  const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

 private:
  std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace vernalo

#pragma once
// The serial queue on which the touch stream batches touches, detects frustration, runs its
// one-shot timers and builds its envelopes, so none of that runs on the main thread and the
// stream's queue-side state needs no lock. Made once by the SDK's composition root and handed to
// the touch stream by reference.
//
// Threads: any; the queue lives as long as this object and whoever still holds `queue()`.

#include <memory>

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {

class VernaloScreenRecordingTouchQueue {
 public:
  static constexpr const char* kLabel = "screenRecording.touch";

  VernaloScreenRecordingTouchQueue()
      : queue_(platform::DispatchQueue::create(kLabel, platform::QueueKind::serial,
                                               platform::Qos::utility)) {}
  VernaloScreenRecordingTouchQueue(const VernaloScreenRecordingTouchQueue&) = delete;
  VernaloScreenRecordingTouchQueue& operator=(const VernaloScreenRecordingTouchQueue&) = delete;

  // The serial utility queue labelled kLabel. Never null.
  const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

 private:
  std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace vernalo

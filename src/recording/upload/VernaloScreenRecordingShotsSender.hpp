#pragma once
// What a recording drain controller hands its uploads to: one lane's sender of screen-recording
// uploads (VernaloPlatformShotsUploader; tests put their own behind it).

#include <functional>

#include "recording/upload/VernaloShotsUpload.hpp"

namespace vernalo {

class VernaloScreenRecordingShotsSender {
 public:
  // Called whenever a send of the upload's request is answered (an HTTP answer or a transport
  // error), on the transport's thread.
  using SendAnswered = std::function<void()>;
  // The upload's end, once.
  using Settled = std::function<void(VernaloShotsSettlement)>;

  virtual ~VernaloScreenRecordingShotsSender() = default;

  // Starts one upload and returns at once; it never blocks on the network or on a lock its caller
  // may hold. `onSettled` runs once, or never when the upload was abandoned or the sender was
  // released first. Any thread.
  virtual void send(VernaloShotsUpload upload, SendAnswered onSendAnswered, Settled onSettled) = 0;

  // Invalidates every upload started before this call: none of them sends again or reports a
  // settlement. Any thread.
  virtual void abandon() = 0;
};

}  // namespace vernalo

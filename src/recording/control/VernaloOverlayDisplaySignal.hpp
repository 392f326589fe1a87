#pragma once
// Calls its completion once, on the second display frame after it was made, unless invalidated
// first. Used to let a dismissal finish before a dismissed overlay is reported as gone.
//
// Threads: main only. The display link holds the signal weakly; the signal holds the link, so
// dropping the signal stops the frames.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/DisplayLink.hpp"

namespace vernalo {

class VernaloOverlayDisplaySignal
    : public std::enable_shared_from_this<VernaloOverlayDisplaySignal> {
 public:
  static constexpr std::int64_t kFrames = 2;

  // Starts a display link at once. Main thread.
  static std::shared_ptr<VernaloOverlayDisplaySignal> make(std::function<void()> completion);

  VernaloOverlayDisplaySignal(const VernaloOverlayDisplaySignal&) = delete;
  VernaloOverlayDisplaySignal& operator=(const VernaloOverlayDisplaySignal&) = delete;
  ~VernaloOverlayDisplaySignal();

  // Stops the frames; the completion never runs. Main thread; idempotent.
  void invalidate();

 private:
  explicit VernaloOverlayDisplaySignal(std::function<void()> completion);
  void frameReady();

  std::shared_ptr<platform::DisplayLink> link_;
  std::int64_t remainingFrames_ = kFrames;
  std::function<void()> completion_;
};

}  // namespace vernalo

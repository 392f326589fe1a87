/*
 * Counts display link callbacks down from kFrames and runs a completion when the count reaches
 * zero. make connects a link to frameReady and starts it; reaching zero and invalidate both stop
 * the link and empty completion_, so whichever comes first ends the signal.
 */
#include "recording/control/VernaloOverlayDisplaySignal.hpp"

#include <utility>

namespace vernalo {

std::shared_ptr<VernaloOverlayDisplaySignal> VernaloOverlayDisplaySignal::make(
    std::function<void()> completion) {
  std::shared_ptr<VernaloOverlayDisplaySignal> signal(
      new VernaloOverlayDisplaySignal(std::move(completion)));
  // The callback captures the signal weakly because the signal owns the link; a strong capture
  // could keep both alive through each other.
  signal->link_ = platform::DisplayLink::make(
      [weak = std::weak_ptr<VernaloOverlayDisplaySignal>(signal)](platform::DisplayLink&) {
        if (auto self = weak.lock()) self->frameReady();
      });
  signal->link_->start();
  return signal;
}

VernaloOverlayDisplaySignal::VernaloOverlayDisplaySignal(std::function<void()> completion)
    : completion_(std::move(completion)) {}

VernaloOverlayDisplaySignal::~VernaloOverlayDisplaySignal() { invalidate(); }

void VernaloOverlayDisplaySignal::invalidate() {
  if (link_) link_->invalidate();
  link_.reset();
  completion_ = nullptr;
}

void VernaloOverlayDisplaySignal::frameReady() {
  remainingFrames_ -= 1;
  // With kFrames at 2, the first callback leaves 1 and returns here, and the second leaves 0 and
  // goes on.
  if (remainingFrames_ > 0) return;
  if (link_) link_->invalidate();
  link_.reset();
  // Taken out first: the completion may drop the last reference to this signal.
  auto completion = std::exchange(completion_, nullptr);
  if (completion) completion();
}

}  // namespace vernalo

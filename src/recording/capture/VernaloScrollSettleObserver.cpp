/*
 * Tracks the scroll views under a finger until they come to rest, then hands one final content
 * offset to the callback. gestureBegan gathers the candidates, armPollTimer starts a repeating
 * timer, and each pollOnce compares offsets with the poll before it until it closes the round
 * through emitDominant. Because cancelPoll zeroes the budget, setPollsRemaining has to follow
 * armPollTimer; otherwise the first poll would count down to -1 and end the round at once.
 */
#include "recording/capture/VernaloScrollSettleObserver.hpp"

#include <algorithm>
#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/ui/touch/TouchGeometry.hpp"

namespace vernalo {

VernaloScrollSettleObserver::VernaloScrollSettleObserver(
    std::function<void(platform::Point)> onSettle)
    : onSettle_(std::move(onSettle)) {}

VernaloScrollSettleObserver::~VernaloScrollSettleObserver() { cancelPoll(); }

void VernaloScrollSettleObserver::gestureBegan(const platform::Touch& touch,
                                               platform::Window& window) {
  cancelPoll();
  std::shared_ptr<platform::View> start = touch.view();
  if (!start) start = platform::hitTestWindow(window, touch.locationInWindow());
  if (!start) return;
  for (const auto& view : platform::viewChain(start)) {
    auto scrollView = std::dynamic_pointer_cast<platform::ScrollView>(view);
    if (!scrollView) continue;
    // A view noted by an earlier touch keeps its first start offset. A scroll that starts at 0, is
    // caught at 300 and let go at 500 therefore counts as 500, not 200.
    const bool noted = std::any_of(candidates_.begin(), candidates_.end(), [&](const auto& c) {
      return c.scrollView.lock() == scrollView;
    });
    if (!noted) candidates_.push_back({scrollView, scrollView->contentOffset(), std::nullopt});
  }
}

void VernaloScrollSettleObserver::armPollTimer() {
  cancelPoll();
  std::weak_ptr<VernaloScrollSettleObserver> weak = weak_from_this();
  pollTimer_ = platform::DispatchTimer::create(platform::DispatchQueue::main(), kPollInterval,
                                               kPollInterval, [weak] {
                                                 if (auto self = weak.lock()) self->pollOnce();
                                               });
  pollTimer_->resume();
}

void VernaloScrollSettleObserver::reset() {
  cancelPoll();
  candidates_.clear();
}

void VernaloScrollSettleObserver::cancelPoll() {
  if (pollTimer_) pollTimer_->cancel();
  pollTimer_.reset();
  pollsRemaining_ = 0;
}

void VernaloScrollSettleObserver::pollOnce() {
  // The timer running this poll may be cancelled and dropped below; keep it until the poll ends.
  const auto running = pollTimer_;
  --pollsRemaining_;
  std::erase_if(candidates_, [](const Candidate& c) { return c.scrollView.expired(); });
  if (candidates_.empty()) {
    cancelPoll();
    return;
  }
  bool anyMoving = false;
  bool anyChanged = false;
  for (Candidate& candidate : candidates_) {
    auto scrollView = candidate.scrollView.lock();
    if (!scrollView) continue;
    const platform::Point offset = scrollView->contentOffset();
    anyMoving = anyMoving || scrollView->isTracking() || scrollView->isDragging() ||
                scrollView->isDecelerating();
    // A candidate with no earlier poll counts as changed, so a newly noted view needs at least two
    // polls before it can settle.
    anyChanged = anyChanged || !candidate.lastPolledOffset ||
                 candidate.lastPolledOffset->x != offset.x ||
                 candidate.lastPolledOffset->y != offset.y;
    candidate.lastPolledOffset = offset;
  }
  const bool settled = !anyMoving && !anyChanged;
  if (settled || pollsRemaining_ <= 0) {
    // This must run before the candidates are cleared, since it measures displacement from their
    // start offsets.
    emitDominant();
    cancelPoll();
    candidates_.clear();
  }
}

void VernaloScrollSettleObserver::emitDominant() {
  std::optional<platform::Point> dominant;
  double largest = 0;
  for (const Candidate& candidate : candidates_) {
    auto scrollView = candidate.scrollView.lock();
    if (!scrollView) continue;
    const platform::Point offset = scrollView->contentOffset();
    const double dx = offset.x - candidate.startOffset.x;
    const double dy = offset.y - candidate.startOffset.y;
    // Squared distance is enough for ranking: a move of (30, 40) gives 2500 and beats (0, 45) with
    // 2025.
    const double displacement = dx * dx + dy * dy;
    // Starting from 0 with a strict comparison means that views which did not move report nothing,
    // and a tie goes to the view noted first.
    if (displacement > largest) {
      largest = displacement;
      dominant = offset;
    }
  }
  if (dominant && onSettle_) onSettle_(*dominant);
}

}  // namespace vernalo

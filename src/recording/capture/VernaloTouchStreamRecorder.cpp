#include "recording/capture/VernaloTouchStreamRecorder.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"
#include "recording/capture/VernaloEpochMillis.hpp"

namespace vernalo {

namespace {

// The largest whole number of milliseconds whose nanoseconds fit in 63 bits: a timer further out
// than this is left for the distant future.
constexpr std::int64_t kLongestDelayMs = 9'223'372'036'854;
// Pointer entries of touches nobody saw lifting are pruned once the map grows past this.
constexpr std::size_t kPointerPruneSize = 32;

template <class T>
void append(std::vector<T>& into, std::vector<T> more) {
  into.insert(into.end(), std::make_move_iterator(more.begin()),
              std::make_move_iterator(more.end()));
}

}  // namespace

std::shared_ptr<VernaloTouchStreamRecorder> VernaloTouchStreamRecorder::make(
    std::shared_ptr<VernaloEnvelopeBuilder> envelopeBuilder,
    std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry,
    VernaloWindowRegistry& windowRegistry, VernaloScreenRecordingTouchQueue& touchQueue,
    platform::NotificationCenter& center, Callbacks callbacks) {
  return std::make_shared<VernaloTouchStreamRecorder>(std::move(envelopeBuilder),
                                                      std::move(telemetry), windowRegistry,
                                                      touchQueue, center, std::move(callbacks));
}

VernaloTouchStreamRecorder::VernaloTouchStreamRecorder(
    std::shared_ptr<VernaloEnvelopeBuilder> envelopeBuilder,
    std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry,
    VernaloWindowRegistry& windowRegistry, VernaloScreenRecordingTouchQueue& touchQueue,
    platform::NotificationCenter& center, Callbacks callbacks)
    : telemetry_(std::move(telemetry)),
      envelopeBuilder_(std::move(envelopeBuilder)),
      windowRegistry_(windowRegistry),
      center_(center),
      callbacks_(std::move(callbacks)),
      queue_(touchQueue.queue()),
      frustration_([this] { return frustrationSettings(); }) {}

// ---- main thread ----

void VernaloTouchStreamRecorder::install() {
  if (windowObserver_) return;
  std::weak_ptr<VernaloTouchStreamRecorder> weak = weak_from_this();
  settleObserver_ = std::make_shared<VernaloScrollSettleObserver>([weak](platform::Point offset) {
    if (auto self = weak.lock()) self->scrollDidSettle(offset);
  });
  windowObserver_ = std::make_shared<VernaloTouchWindowObserver>(
      center_, [weak](const platform::TouchSet& touches) {
        if (auto self = weak.lock()) self->handleTouches(touches);
      });
  windowObserver_->install();
}

void VernaloTouchStreamRecorder::ensureAttached(const std::shared_ptr<platform::Window>& window) {
  if (windowObserver_) windowObserver_->attach(window);
}

void VernaloTouchStreamRecorder::uninstall() {
  if (windowObserver_) windowObserver_->uninstall();
  windowObserver_.reset();
  if (settleObserver_) settleObserver_->reset();
  settleObserver_.reset();
  pointerIds_.clear();
  suppressedPointers_.clear();
  keepRule_.clear();
  activeTouchCount_ = 0;
  discardStreamState();
}

void VernaloTouchStreamRecorder::resetForNewScreenRecordingSession() {
  if (settleObserver_) settleObserver_->reset();
  suppressedPointers_.clear();
  keepRule_.clear();
  discardStreamState();
}

std::int64_t VernaloTouchStreamRecorder::nowMs() const {
  return callbacks_.now ? callbacks_.now() : epochMillisNow();
}

bool VernaloTouchStreamRecorder::isMasked(const platform::Window& window,
                                          platform::Point point) const {
  return callbacks_.isTouchMasked && callbacks_.isTouchMasked(window, point);
}

std::int64_t VernaloTouchStreamRecorder::pointerId(const std::shared_ptr<platform::Touch>& touch) {
  if (auto it = pointerIds_.find(touch); it != pointerIds_.end()) return it->second;
  if (pointerIds_.size() >= kPointerPruneSize) {
    std::erase_if(pointerIds_, [](const auto& entry) { return entry.first.expired(); });
  }
  const std::int64_t id = nextPointerId_++;
  pointerIds_.emplace(touch, id);
  return id;
}

void VernaloTouchStreamRecorder::handleTouches(const platform::TouchSet& touches) {
  if (touches.empty()) return;
  const std::int64_t now = nowMs();
  std::vector<VernaloTouchSample> samples;
  for (const auto& touch : touches) {
    if (!touch) continue;
    auto window = touch->window();
    if (!window) continue;
    VernaloTouchSample::Phase phase{};
    switch (touch->phase()) {
      case platform::TouchPhase::began:
        phase = VernaloTouchSample::Phase::down;
        break;
      case platform::TouchPhase::moved:
        phase = VernaloTouchSample::Phase::move;
        break;
      case platform::TouchPhase::ended:
      case platform::TouchPhase::cancelled:
        phase = VernaloTouchSample::Phase::up;
        break;
      case platform::TouchPhase::stationary:
        continue;
    }
    const std::int64_t pointer = pointerId(touch);
    const platform::Point location = touch->locationInWindow();
    const bool suppressed = suppressedPointers_.contains(pointer);
    const VernaloTouchSample sample{pointer, phase, location.x, location.y, now};
    switch (phase) {
      case VernaloTouchSample::Phase::down:
        if (!suppressed && !isMasked(*window, location)) {
          keepRule_.noteDown(pointer);
          samples.push_back(sample);
        } else {
          suppressedPointers_.insert(pointer);
        }
        break;
      case VernaloTouchSample::Phase::move:
        // Thinned moves are never probed for masking.
        if (!suppressed && keepRule_.wouldKeep(pointer, now) && !isMasked(*window, location)) {
          keepRule_.noteKeptMove(pointer, now);
          samples.push_back(sample);
        }
        break;
      case VernaloTouchSample::Phase::up:
        if (!suppressed && !isMasked(*window, location)) {
          keepRule_.noteUp(pointer);
          samples.push_back(sample);
        }
        break;
    }
    currentWindowKey_ = windowRegistry_.key(window);
    if (phase == VernaloTouchSample::Phase::up) {
      pointerIds_.erase(touch);
      suppressedPointers_.erase(pointer);
      activeTouchCount_ = std::max(activeTouchCount_ - 1, 0);
      if (activeTouchCount_ <= 0) {
        if (settleObserver_ && settleObserver_->hasCandidates()) {
          settleObserver_->armPollTimer();
          settleObserver_->setPollsRemaining(kSettlePollBudget);
        }
        if (callbacks_.onGestureEnded) callbacks_.onGestureEnded();
      }
      if (callbacks_.onActivity) callbacks_.onActivity();
    } else if (phase == VernaloTouchSample::Phase::down) {
      ++activeTouchCount_;
      if (settleObserver_) settleObserver_->gestureBegan(*touch, *window);
      if (callbacks_.onActivity) callbacks_.onActivity();
    }
  }
  if (samples.empty() || !currentWindowKey_) return;
  auto sessionId =
      callbacks_.screenRecordingSessionId ? callbacks_.screenRecordingSessionId() : std::nullopt;
  std::weak_ptr<VernaloTouchStreamRecorder> weak = weak_from_this();
  queue_->async([weak, samples = std::move(samples), key = *currentWindowKey_,
                 sessionId = std::move(sessionId)] {
    if (auto self = weak.lock()) self->processDelivery(samples, key, sessionId);
  });
}

void VernaloTouchStreamRecorder::scrollDidSettle(platform::Point offset) {
  const std::int64_t now = nowMs();
  if (!currentWindowKey_) return;
  auto sessionId =
      callbacks_.screenRecordingSessionId ? callbacks_.screenRecordingSessionId() : std::nullopt;
  std::weak_ptr<VernaloTouchStreamRecorder> weak = weak_from_this();
  queue_->async([weak, offset, now, key = *currentWindowKey_, sessionId = std::move(sessionId)] {
    auto self = weak.lock();
    if (!self) return;
    std::vector<VernaloScreenRecordingEvent> events;
    events.push_back(self->batcher_.scrollSettled(offset.x, offset.y, now));
    self->emitTouch(key, std::move(events), sessionId);
  });
}

void VernaloTouchStreamRecorder::discardStreamState() {
  std::weak_ptr<VernaloTouchStreamRecorder> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    for (Timer* timer : {&self->flushTimer_, &self->frustrationTimer_}) {
      if (*timer) (*timer)->cancel();
      timer->reset();
    }
    self->batcher_.discard();
    self->frustration_.discard();
  });
}

// ---- any thread ----

void VernaloTouchStreamRecorder::noteFrameChangeVerdict(const VernaloFrameChangeVerdict& verdict) {
  std::weak_ptr<VernaloTouchStreamRecorder> weak = weak_from_this();
  queue_->async([weak, verdict] {
    auto self = weak.lock();
    if (!self) return;
    auto signals = self->frustration_.frameChangeVerdict(verdict);
    self->rearmFrustrationTimer();
    self->emitFrustration(std::move(signals));
  });
}

void VernaloTouchStreamRecorder::noteTransition(VernaloFrustrationDetector::Transition transition) {
  const std::int64_t now = nowMs();
  std::weak_ptr<VernaloTouchStreamRecorder> weak = weak_from_this();
  queue_->async([weak, transition, now] {
    auto self = weak.lock();
    if (!self) return;
    auto signals = self->frustration_.transitionOccurred(transition, now);
    self->rearmFrustrationTimer();
    self->emitFrustration(std::move(signals));
  });
}

// ---- touch queue ----

VernaloFrustrationSettings VernaloTouchStreamRecorder::frustrationSettings() const {
  return callbacks_.frustrationSettings ? callbacks_.frustrationSettings()
                                        : VernaloFrustrationSettings{};
}

void VernaloTouchStreamRecorder::processDelivery(
    const std::vector<VernaloTouchSample>& samples, const VernaloWindowKey& windowKey,
    const std::optional<std::string>& screenRecordingSessionId) {
  std::vector<VernaloScreenRecordingEvent> events;
  std::vector<VernaloFrustrationDetector::Signal> signals;
  for (const VernaloTouchSample& sample : samples) {
    if (auto open = batcher_.batchOpenMs(); open && sample.timestampMs >= *open + kBatchWindowMs) {
      append(events, batcher_.flushEvents(*open + kBatchWindowMs));
    }
    if (sample.phase == VernaloTouchSample::Phase::down) {
      append(signals, frustration_.touchStarted(sample.x, sample.y, sample.timestampMs, windowKey,
                                                screenRecordingSessionId));
    }
    append(events, batcher_.process(sample));
  }
  rearmFlushTimer(windowKey, screenRecordingSessionId);
  rearmFrustrationTimer();
  emitFrustration(std::move(signals));
  if (!events.empty()) emitTouch(windowKey, std::move(events), screenRecordingSessionId);
}

void VernaloTouchStreamRecorder::rearmFlushTimer(
    const VernaloWindowKey& windowKey, const std::optional<std::string>& screenRecordingSessionId) {
  if (flushTimer_) flushTimer_->cancel();
  flushTimer_.reset();
  std::optional<std::int64_t> deadline;
  if (auto open = batcher_.batchOpenMs()) deadline = *open + kBatchWindowMs;
  flushTimer_ = armedTimer(deadline, [windowKey, screenRecordingSessionId](
                                         VernaloTouchStreamRecorder& self, std::int64_t d) {
    auto events = self.batcher_.flushEvents(d);
    if (!events.empty()) self.emitTouch(windowKey, std::move(events), screenRecordingSessionId);
    self.rearmFlushTimer(windowKey, screenRecordingSessionId);
  });
}

void VernaloTouchStreamRecorder::rearmFrustrationTimer() {
  if (frustrationTimer_) frustrationTimer_->cancel();
  frustrationTimer_.reset();
  frustrationTimer_ = armedTimer(
      frustration_.pendingDeadlineMs(), [](VernaloTouchStreamRecorder& self, std::int64_t d) {
        std::vector<VernaloFrustrationDetector::Signal> signals;
        for (auto pending = self.frustration_.pendingDeadlineMs(); pending && *pending <= d;
             pending = self.frustration_.pendingDeadlineMs()) {
          append(signals, self.frustration_.fireDeadline(*pending));
        }
        signals = VernaloFrustrationDetector::inWireOrder(std::move(signals));
        self.rearmFrustrationTimer();
        self.emitFrustration(std::move(signals));
      });
}

VernaloTouchStreamRecorder::Timer VernaloTouchStreamRecorder::armedTimer(
    std::optional<std::int64_t> deadlineMs, Fire fire) {
  if (!deadlineMs) return nullptr;
  std::int64_t delayMs = 0;
  if (__builtin_sub_overflow(*deadlineMs, nowMs(), &delayMs)) {
    delayMs = *deadlineMs < 0 ? 0 : kLongestDelayMs;
  }
  std::weak_ptr<VernaloTouchStreamRecorder> weak = weak_from_this();
  auto item =
      platform::DispatchWorkItem::create([weak, deadline = *deadlineMs, fire = std::move(fire)] {
        if (auto self = weak.lock()) fire(*self, deadline);
      });
  if (delayMs <= 0) {
    queue_->async(item);
  } else if (delayMs < kLongestDelayMs) {
    queue_->asyncAfter(std::chrono::milliseconds(delayMs), item);
  }
  // Further out: armed for the distant future, it waits unscheduled until cancelled.
  return item;
}

void VernaloTouchStreamRecorder::emitTouch(
    const VernaloWindowKey& windowKey, std::vector<VernaloScreenRecordingEvent> events,
    const std::optional<std::string>& screenRecordingSessionId) {
  auto envelope =
      envelopeBuilder_->buildTouchEnvelope(windowKey, std::move(events), screenRecordingSessionId);
  if (envelope && callbacks_.emit) callbacks_.emit(std::move(*envelope));
}

void VernaloTouchStreamRecorder::emitFrustration(
    std::vector<VernaloFrustrationDetector::Signal> signals) {
  auto runStart = signals.begin();
  while (runStart != signals.end()) {
    auto runEnd = std::find_if(runStart, signals.end(), [&](const auto& signal) {
      return signal.windowKey != runStart->windowKey ||
             signal.screenRecordingSessionId != runStart->screenRecordingSessionId;
    });
    std::vector<VernaloScreenRecordingEvent> events;
    for (auto it = runStart; it != runEnd; ++it) {
      telemetry_->count(VernaloScreenRecordingTelemetry::Metric::frustration,
                        {{"kind", rawValue(it->kind)}});
      events.push_back(std::move(it->event));
    }
    auto envelope = envelopeBuilder_->buildFrustrationEnvelope(
        runStart->windowKey, runStart->screenRecordingSessionId, std::move(events));
    if (envelope && callbacks_.emit) callbacks_.emit(std::move(*envelope));
    runStart = runEnd;
  }
}

}  // namespace vernalo

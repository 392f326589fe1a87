/*
 * Thins out touch moves and packs touch samples into incremental recording events. The keep rule
 * holds state per pointer and only answers whether a move is due; its caller has to report downs,
 * kept moves and ups back to it. The batcher, which shares no state with the rule, holds moves
 * until a down or up, or a direct flushEvents call, turns them into one event. Settled scrolls
 * become events of their own without passing through the batch.
 */
#include "recording/capture/VernaloTouchBatching.hpp"

#include "recording/model/VernaloWireInteger.hpp"

namespace vernalo {

namespace {

// Incremental event sources.
constexpr std::int64_t kIncremental = 3;
constexpr std::int64_t kSourceInteraction = 2;
constexpr std::int64_t kSourceScroll = 3;
constexpr std::int64_t kSourceTouchMove = 6;
constexpr std::int64_t kPointerTypeTouch = 2;

}  // namespace

// The gap is measured from the last kept move, not the last one seen, so a run of rejected moves
// cannot postpone the next kept one. After a move kept at 1000 ms, the next passes from 1000 +
// kMinMoveGapMs on. Asking changes nothing; only noteKeptMove advances the time.
bool VernaloTouchKeepRule::wouldKeep(std::int64_t pointer, std::int64_t ms) const {
  if (freshPointers_.contains(pointer)) return true;
  auto it = lastKeptMs_.find(pointer);
  if (it == lastKeptMs_.end()) return true;
  return ms - it->second >= kMinMoveGapMs;
}

// Dropping the old time ensures that a pointer number used again does not inherit the gap of an
// earlier touch.
void VernaloTouchKeepRule::noteDown(std::int64_t pointer) {
  freshPointers_.insert(pointer);
  lastKeptMs_.erase(pointer);
}

void VernaloTouchKeepRule::noteKeptMove(std::int64_t pointer, std::int64_t ms) {
  freshPointers_.erase(pointer);
  lastKeptMs_[pointer] = ms;
}

void VernaloTouchKeepRule::noteUp(std::int64_t pointer) {
  freshPointers_.erase(pointer);
  lastKeptMs_.erase(pointer);
}

void VernaloTouchKeepRule::clear() {
  freshPointers_.clear();
  lastKeptMs_.clear();
}

std::vector<VernaloScreenRecordingEvent> VernaloTouchBatcher::process(
    const VernaloTouchSample& sample) {
  switch (sample.phase) {
    case VernaloTouchSample::Phase::move:
      // Only the first move of a batch sets the opening time; it holds until discard clears it.
      if (!batchOpenMs_) batchOpenMs_ = sample.timestampMs;
      batch_.push_back({VernaloWireInteger::rounded(sample.x),
                        VernaloWireInteger::rounded(sample.y), sample.timestampMs});
      return {};
    case VernaloTouchSample::Phase::down:
    case VernaloTouchSample::Phase::up: {
      // Waiting moves are flushed first so that they precede the down or up in the returned list;
      // both events carry the sample's timestamp.
      auto events = flushEvents(sample.timestampMs);
      events.push_back(lifecycleEvent(sample, sample.phase == VernaloTouchSample::Phase::down
                                                  ? kInteractionDown
                                                  : kInteractionUp));
      return events;
    }
  }
  return {};
}

// Offsets are relative to the flush time, so they are zero or negative for moves made before it:
// moves at 1000 and 1040 flushed at 1100 get -100 and -60. An empty batch yields no event.
std::vector<VernaloScreenRecordingEvent> VernaloTouchBatcher::flushEvents(std::int64_t atMs) {
  if (batch_.empty()) return {};
  json::Json positions = json::Json::array();
  for (const Position& position : batch_) {
    positions.push_back({{"x", position.x},
                         {"y", position.y},
                         {"id", 0},
                         {"timeOffset", position.timestampMs - atMs}});
  }
  // The positions are already copied into the JSON, so emptying the batch here keeps the next
  // flush from sending them again.
  discard();
  json::Json data = {{"source", kSourceTouchMove}, {"positions", std::move(positions)}};
  std::vector<VernaloScreenRecordingEvent> events;
  events.push_back({kIncremental, std::move(data), atMs});
  return events;
}

// Being const, this leaves the batch as it is; moves still waiting go out with a later flush.
VernaloScreenRecordingEvent VernaloTouchBatcher::scrollSettled(double x, double y,
                                                               std::int64_t timestampMs) const {
  json::Json data = {{"source", kSourceScroll},
                     {"id", 0},
                     {"x", VernaloWireInteger::rounded(x)},
                     {"y", VernaloWireInteger::rounded(y)}};
  return {kIncremental, std::move(data), timestampMs};
}

void VernaloTouchBatcher::discard() {
  batch_.clear();
  batchOpenMs_.reset();
}

VernaloScreenRecordingEvent VernaloTouchBatcher::lifecycleEvent(const VernaloTouchSample& sample,
                                                                std::int64_t rrwebType) {
  json::Json data = {{"source", kSourceInteraction},
                     {"type", rrwebType},
                     {"id", 0},
                     {"pointerType", kPointerTypeTouch},
                     {"x", VernaloWireInteger::rounded(sample.x)},
                     {"y", VernaloWireInteger::rounded(sample.y)}};
  return {kIncremental, std::move(data), sample.timestampMs};
}

}  // namespace vernalo

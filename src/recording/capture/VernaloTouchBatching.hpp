#pragma once
// The two shapers of the touch stream: the keep rule that thins each finger's moves to one per
// 50 ms, and the batcher that gathers kept moves into touch-move events and turns downs, ups and
// settled scrolls into single events. Every event they make carries "id" 0: all fingers share one
// batch.
//
// Threads: each object is used from one thread only and locks nothing (the keep rule on the main
// thread, the batcher on the touch queue). Never fail.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "recording/capture/VernaloScreenRecordingEnvelope.hpp"
#include "recording/capture/VernaloTouchSample.hpp"

namespace vernalo {

class VernaloTouchKeepRule {
 public:
  static constexpr std::int64_t kMinMoveGapMs = 50;

  // Whether a move of `pointer` at `ms` passes: a pointer that just went down, one never seen
  // going down, or one whose last kept move is at least 50 ms old. Reads only.
  bool wouldKeep(std::int64_t pointer, std::int64_t ms) const;

  // The recorder keeps the rule's state around each sample: a down makes the pointer fresh, a
  // kept move stamps it, an up forgets it. Dropped moves change nothing.
  void noteDown(std::int64_t pointer);
  void noteKeptMove(std::int64_t pointer, std::int64_t ms);
  void noteUp(std::int64_t pointer);
  // Forgets every pointer.
  void clear();

  const std::unordered_set<std::int64_t>& freshPointers() const { return freshPointers_; }

 private:
  std::unordered_set<std::int64_t> freshPointers_;
  std::unordered_map<std::int64_t, std::int64_t> lastKeptMs_;
};

class VernaloTouchBatcher {
 public:
  // A batch closes this long after its first move.
  static constexpr std::int64_t kBatchWindowMs = 500;
  static constexpr std::int64_t kInteractionDown = 7;
  static constexpr std::int64_t kInteractionUp = 9;

  // The events one sample completes: a move joins the open batch (opening it) and gives none; a
  // down or up closes the open batch at its own time, then gives its interaction event.
  std::vector<VernaloScreenRecordingEvent> process(const VernaloTouchSample& sample);
  // Closes the open batch: one touch-move event at `atMs`, each position's "timeOffset" its time
  // minus `atMs`; none when the batch is empty.
  std::vector<VernaloScreenRecordingEvent> flushEvents(std::int64_t atMs);
  // The scroll event of a scroll view that came to rest at content offset (x, y).
  VernaloScreenRecordingEvent scrollSettled(double x, double y, std::int64_t timestampMs) const;
  // Empties the batch without an event (its moves are lost).
  void discard();

  // The time of the open batch's first move; none while no batch is open.
  std::optional<std::int64_t> batchOpenMs() const { return batchOpenMs_; }

 private:
  struct Position {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t timestampMs = 0;
  };

  static VernaloScreenRecordingEvent lifecycleEvent(const VernaloTouchSample& sample,
                                                    std::int64_t rrwebType);

  std::vector<Position> batch_;
  std::optional<std::int64_t> batchOpenMs_;
};

}  // namespace vernalo

#pragma once
// Watches the share of the captured window that SwiftUI content covers and raises one signal per
// recording session when it stays above the threshold (strictly) for the required number of
// passes in a row. A pass at or below the threshold (or not a number) starts the count again;
// after firing the count goes on but nothing fires until `reset`.
//
// One per install, built by the capture-pair factory; the wireframe processor feeds and resets it
// on the processing queue, and `onMismatch` runs there. Threads: that queue only.

#include <functional>

namespace vernalo {

class VernaloSwiftUIDominanceDetector {
 public:
  VernaloSwiftUIDominanceDetector(double threshold, int requiredConsecutivePasses,
                                  std::function<void()> onMismatch)
      : threshold_(threshold),
        requiredConsecutivePasses_(requiredConsecutivePasses),
        onMismatch_(std::move(onMismatch)) {}

  // One pass's coverage ratio.
  void observe(double coverageRatio) {
    if (!(coverageRatio > threshold_)) {
      consecutive_ = 0;
      return;
    }
    consecutive_ += 1;
    if (consecutive_ >= requiredConsecutivePasses_ && !fired_) {
      fired_ = true;
      if (onMismatch_) onMismatch_();
    }
  }
  // A new recording session: armed again with no passes counted.
  void reset() {
    consecutive_ = 0;
    fired_ = false;
  }

  int consecutive() const { return consecutive_; }
  bool fired() const { return fired_; }

 private:
  const double threshold_;
  const int requiredConsecutivePasses_;
  const std::function<void()> onMismatch_;
  int consecutive_ = 0;
  bool fired_ = false;
};

}  // namespace vernalo

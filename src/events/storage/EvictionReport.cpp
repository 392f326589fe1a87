/*
 * Gathers dropped-record tallies per reason and lane and turns them into warning lines at a
 * limited pace. note merges each tally into its stream and writes the total if the stream's last
 * line is old enough; otherwise the total stays folded and one flush, shared by all streams, is
 * armed. flush writes what has fallen due and schedules a successor while folded drops remain.
 * Both take their lines out under the lock, then log and schedule after releasing it.
 */
#include "events/storage/EvictionReport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/log/SdkLogger.hpp"

namespace vernalo {

namespace {

// "2026-12-16T12:00:05Z": a queue time in UTC to the second; "?" for a time no calendar holds.
std::string utcText(ReferenceSeconds seconds) {
  const double since1970 = std::floor(seconds + kReferenceDateSince1970);
  // Checked before the cast, because converting a NaN or a double outside time_t's range is
  // undefined.
  if (!std::isfinite(since1970) || std::fabs(since1970) > 1e15) return "?";
  const auto whole = static_cast<std::time_t>(since1970);
  std::tm parts{};
  if (::gmtime_r(&whole, &parts) == nullptr) return "?";
  char text[32];
  const auto written = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return written == 0 ? std::string("?") : std::string(text, written);
}

}  // namespace

void EvictionReport::Tally::add(ReferenceSeconds createdAt) {
  // The first record sets both ends; compared with the initial 0, a creation time of 500 would
  // leave oldest at 0. The count goes up last because both lines test it.
  oldest = count == 0 ? createdAt : std::min(oldest, createdAt);
  newest = count == 0 ? createdAt : std::max(newest, createdAt);
  ++count;
}

void EvictionReport::Tally::add(const Tally& other) {
  // An empty tally's zero times are placeholders and must not widen the span.
  if (other.count <= 0) return;
  oldest = count == 0 ? other.oldest : std::min(oldest, other.oldest);
  newest = count == 0 ? other.newest : std::max(newest, other.newest);
  count += other.count;
}

std::string EvictionReport::line(const std::string& reason, const std::string& lane,
                                 const Tally& tally) const {
  const std::string which = lane.empty() ? std::string("without a lane") : "of lane " + lane;
  const std::string span = "; created " + utcText(tally.oldest) + " to " + utcText(tally.newest);
  if (reason == "byte_cap") {
    return "Evicted " + std::to_string(tally.count) + " queued events " + which +
           ": the queue reached its cap of " + std::to_string(capBytes_) + " bytes" + span;
  }
  return "Deleted " + std::to_string(tally.count) + " queued events " + which +
         ": older than their maximum age" + span;
}

void EvictionReport::note(const std::string& reason, const std::map<std::string, Tally>& perLane,
                          ReferenceSeconds now) {
  std::vector<std::pair<Key, Tally>> lines;
  bool arm = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [lane, tally] : perLane) {
      if (tally.count <= 0) continue;
      Stream& stream = streams_[Key{reason, lane}];
      stream.folded.add(tally);
      // With a line at 10.0, a drop at 10.4 folds and one at 11.0 writes both. The written flag is
      // separate because a lastLine of 0 could be a real time.
      if (!stream.written || now - stream.lastLine >= kLineInterval) {
        stream.written = true;
        stream.lastLine = now;
        // The exchange empties the stream as it takes the total, so no drop is reported twice.
        lines.emplace_back(Key{reason, lane}, std::exchange(stream.folded, Tally{}));
      } else if (!flushArmed_) {
        flushArmed_ = true;
        arm = true;
      }
    }
  }
  for (const auto& [key, tally] : lines) la.warning(line(key.reason, key.lane, tally));
  if (arm) {
    // The shared flush must suit the stream due first: a last line at 10.0 and now at 10.4 give
    // 0.6 seconds. The lock is taken afresh, so the streams may have changed since the loop above.
    double delay = kLineInterval;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, stream] : streams_) {
        if (stream.folded.count > 0) delay = std::min(delay, stream.lastLine + kLineInterval - now);
      }
    }
    schedule_(std::max(delay, 0.0));
  }
}

std::vector<std::pair<EvictionReport::Key, EvictionReport::Tally>> EvictionReport::takeDue(
    ReferenceSeconds now, double& nextDelay) {
  std::vector<std::pair<Key, Tally>> due;
  nextDelay = -1;
  std::lock_guard lock(mutex_);
  for (auto& [key, stream] : streams_) {
    if (stream.folded.count <= 0) continue;
    const double left = stream.lastLine + kLineInterval - now;
    if (left <= 0) {
      stream.lastLine = now;
      due.emplace_back(key, std::exchange(stream.folded, Tally{}));
    } else if (nextDelay < 0 || left < nextDelay) {
      nextDelay = left;
    }
  }
  // Stays armed exactly when flush will schedule again; set under the same lock, so a note
  // arriving before that call does not arm a second flush.
  flushArmed_ = nextDelay >= 0;
  return due;
}

void EvictionReport::flush(ReferenceSeconds now) {
  double nextDelay = -1;
  const auto due = takeDue(now, nextDelay);
  for (const auto& [key, tally] : due) la.warning(line(key.reason, key.lane, tally));
  if (nextDelay >= 0) schedule_(nextDelay);
}

}  // namespace vernalo

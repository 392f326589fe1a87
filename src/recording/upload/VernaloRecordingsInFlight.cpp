/*
 * Keeps a table from file name to the uptime at which its hold ends. Adding writes the end time,
 * removing erases the entry, and expired entries are swept out when the current names are asked
 * for, so no timer is needed.
 */
#include "recording/upload/VernaloRecordingsInFlight.hpp"

#include <chrono>

#include "platform/dispatch/Clock.hpp"

namespace vernalo {

namespace {

double platformUptime() {
  return std::chrono::duration<double>(platform::Clock::shared()->uptime()).count();
}

}  // namespace

VernaloRecordingsInFlight::VernaloRecordingsInFlight(Uptime uptime)
    : uptime_(uptime ? std::move(uptime) : Uptime(&platformUptime)) {}

void VernaloRecordingsInFlight::add(const std::vector<std::string>& filenames) {
  if (filenames.empty()) return;
  // One end for the whole list: names added at uptime 100 are held until 700, and a sweep at
  // exactly 700 already forgets them.
  const double until = uptime_() + kHoldSeconds;
  std::lock_guard lock(lock_);
  for (const std::string& name : filenames) holds_[name] = until;
}

void VernaloRecordingsInFlight::remove(const std::set<std::string>& filenames) {
  std::lock_guard lock(lock_);
  for (const std::string& name : filenames) holds_.erase(name);
}

std::set<std::string> VernaloRecordingsInFlight::current() {
  const double now = uptime_();
  std::set<std::string> names;
  std::lock_guard lock(lock_);
  for (auto it = holds_.begin(); it != holds_.end();) {
    if (it->second > now) {
      names.insert(names.end(), it->first);
      ++it;
    } else {
      it = holds_.erase(it);
    }
  }
  return names;
}

}  // namespace vernalo

#pragma once
// The record files whose upload the collection service may still answer, shared by the recording
// drain controllers of every lane, so that a controller built later (after a stop, a restart of
// the SDK or a reinstall of recording) does not plan a file an earlier one still has out.
//
// One table per SDK: the composition root owns it and hands it to every drain controller by
// reference (a test builds its own). Each name is held for kHoldSeconds of uptime on the platform
// clock in force, then counts as settled even when no answer came.
//
// Threads: any. One plain lock guards the holds; it is never held while calling out. Controllers
// call in while holding their own lock, so the order is always controller lock, then this lock.

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vernalo {

class VernaloRecordingsInFlight {
 public:
  // How long a handed-off file stays out of planning, in seconds of uptime.
  static constexpr double kHoldSeconds = 600.0;

  // Uptime in seconds; by default that of the platform clock in force.
  using Uptime = std::function<double()>;

  explicit VernaloRecordingsInFlight(Uptime uptime = {});
  VernaloRecordingsInFlight(const VernaloRecordingsInFlight&) = delete;
  VernaloRecordingsInFlight& operator=(const VernaloRecordingsInFlight&) = delete;

  // Holds every name until uptime + kHoldSeconds (the uptime read once), replacing an earlier hold
  // of the same name. An empty list changes nothing.
  void add(const std::vector<std::string>& filenames);
  // Releases every given name that is held; others are ignored.
  void remove(const std::set<std::string>& filenames);
  // The names whose hold has not expired (a hold survives only while its end is strictly after the
  // uptime now); expired holds are forgotten on the way.
  std::set<std::string> current();

 private:
  const Uptime uptime_;
  std::mutex lock_;
  std::map<std::string, double> holds_;  // name -> uptime until which it is in flight
};

}  // namespace vernalo

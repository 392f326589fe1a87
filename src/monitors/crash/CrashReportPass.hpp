#pragma once
// One pass over one lane's stored crash reports: sends them one at a time, in the order given,
// through the lane's channel, each step its own work item on the utility queue. A report another
// pass is sending, or one deleted meanwhile, is skipped; a stop pass ends as soon as its stop
// window closes. Each answer settles its report (delivered and refused ones are deleted, kept ones
// stay for a later pass). The completion runs once, when the pass ends or its reporter is gone.
//
// Threads: the pass runs on the utility queue and the pipeline's threads; it holds its reporter
// weakly and takes no lock of its own (the reporter's in-flight set is taken through begin/end).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "events/lanes/VernaloLane.hpp"
#include "monitors/crash/CrashReporter.hpp"

namespace vernalo {

class CrashReportPass : public std::enable_shared_from_this<CrashReportPass> {
 public:
  using StoredReport = CrashReporter::StoredReport;

  // Starts the pass at once on the calling thread (the utility queue).
  static void run(std::weak_ptr<CrashReporter> reporter, std::vector<StoredReport> reports,
                  VernaloLane lane, std::optional<std::uint64_t> stop,
                  std::function<void()> completion);

 private:
  CrashReportPass(std::weak_ptr<CrashReporter> reporter, std::vector<StoredReport> reports,
                  VernaloLane lane, std::optional<std::uint64_t> stop,
                  std::function<void()> completion);

  // Sends the report at `index_`, or ends the pass.
  void sendCurrent();
  // Moves on to the next report in a new work item on the utility queue.
  void next();
  // Runs the completion (once).
  void finish();

  const std::weak_ptr<CrashReporter> reporter_;
  const std::vector<StoredReport> reports_;
  const VernaloLane lane_;
  const std::optional<std::uint64_t> stop_;
  std::function<void()> completion_;
  // Only one step of the pass runs at a time: each step schedules the next.
  std::size_t index_ = 0;
};

}  // namespace vernalo

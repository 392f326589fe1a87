/*
 * Drives a capture scheduler through scripted signals on a manual clock and compares the passes it
 * runs, with their start times and forced reasons, against each script's expectations. The steps
 * between two time stops run as one block on the main queue, and only then does the clock move, so
 * a script fixes exactly what the scheduler sees in each turn. A fake capture logs every pass and
 * answers with the script's outcome. After the last step the clock runs on for three seconds, so
 * late passes show up too, and then the drop, keyframe and duration metrics are checked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "recording/control/VernaloCaptureScheduler.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/control/VernaloTimeBank.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using testing::drain;
using Source = VernaloTriggerSource;
using Reason = VernaloScreenRecordingTelemetry::ForcedReason;
using Telemetry = VernaloScreenRecordingTelemetry;

// One scripted action. Actions between two `at` steps run in one main-queue turn; `at` lets the
// main queue run what is due, then moves the clock in 1 ms steps to the given second.
struct Step {
  // Only signal and deferForced read the source, and only at reads the seconds; the other
  // operations ignore both.
  enum class Op { signal, at, complete, deferForced, stop, resume, trailing };
  Op op;
  Source source = Source::layout;
  double seconds = 0;
};
Step sig(Source s) { return {Step::Op::signal, s}; }
Step at(double t) { return {Step::Op::at, Source::layout, t}; }
Step complete() { return {Step::Op::complete}; }
Step deferForced(Source s) { return {Step::Op::deferForced, s}; }
Step stop() { return {Step::Op::stop}; }
Step resume() { return {Step::Op::resume}; }
Step trailing() { return {Step::Op::trailing}; }

// Keeps the test's output free of the system log's signpost lines.
class QuietSignposts final : public VernaloScreenRecordingSignposting {
 public:
  VernaloSignpostInterval begin(Telemetry::PassStage stage) const override { return {stage, {}}; }
  void end(const VernaloSignpostInterval&) const override {}
};

// One capture as the fake saw it: its start in seconds from the script's start, and the forced
// reason, empty for an ordinary pass. Times are compared within a microsecond, far below the 1 ms
// clock step, so rounding in the double cannot fail a test but a pass one step off does.
struct Pass {
  double at;
  std::optional<Reason> reason;
  bool operator==(const Pass& other) const {
    return std::abs(at - other.at) < 1e-6 && reason == other.reason;
  }
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to print passes when a
// comparison fails.
void PrintTo(const Pass& pass, std::ostream* os) {
  *os << "{" << pass.at << ", " << (pass.reason ? rawValue(*pass.reason) : "none") << "}";
}

// Scripts are written with designated initializers, which must follow the order of declaration
// here, so moving a field means reordering the entries of kScripts.
struct Script {
  std::string name;
  // Tokens left in the 100 ms bank when the script starts.
  double bankMs = 100;
  // The fake capture's answer, and whether processing of a dispatched pass ends by itself.
  VernaloCaptureOutcome outcome = VernaloCaptureOutcome::dispatched;
  bool processingEnds = true;
  // How long each capture takes on the clock.
  double passMs = 0;
  std::vector<Step> steps;
  // The full list in order: an extra pass fails the test just as a missing one does.
  std::vector<Pass> passes;
  // Forced keyframes counted per reason (a retry is not counted again); every other reason 0.
  std::map<Reason, std::int64_t> forced = {};
  // Counts refusals, not lost passes: a forced pass refused once by the empty bank adds 1 here and
  // still appears in passes when its retry runs.
  std::int64_t timeBankDrops = 0;
  std::int64_t inFlightDrops = 0;
};

class CaptureSchedulerTest : public testing::ManualClockTest,
                             public ::testing::WithParamInterface<Script> {
 protected:
  double elapsed() const { return std::chrono::duration<double>(clock->uptime() - start_).count(); }

  void onMain(const std::function<void()>& block) { platform::DispatchQueue::main().sync(block); }

  // Work already due runs before the time moves. The clock then goes in 1 ms steps with a drain
  // after each, so every timer fires at its own millisecond instead of at the end of one long
  // jump.
  void advanceTo(double seconds) {
    auto& main = platform::DispatchQueue::main();
    drain(main);
    // The small tolerance stops a sum that rounds to just under the target from adding one more
    // step.
    while (elapsed() < seconds - 1e-9) {
      clock->advance(1ms);
      drain(main);
    }
  }

  std::shared_ptr<VernaloCaptureScheduler> make(const Script& script) {
    // The bank starts full at 100, so the charge is what must go to leave bankMs: 14.9 charges
    // 85.1, and the default of 100 charges nothing.
    bank_.charge(100 - script.bankMs);
    return VernaloCaptureScheduler::create(
        1000, bank_, telemetry_, VernaloScreenRecordingMode::screenshot, [] { return true; },
        [this, &script](std::optional<Reason> reason) {
          // Logged before the clock moves, so a pass is stamped with its start and not its end.
          passes_.push_back({elapsed(), reason});
          if (script.passMs > 0) {
            clock->advance(std::chrono::duration_cast<platform::Clock::Duration>(
                std::chrono::duration<double, std::milli>(script.passMs)));
          }
          if (script.outcome == VernaloCaptureOutcome::dispatched && script.processingEnds) {
            // Completion goes through the main queue instead of being reported from inside the
            // capture, which has not yet returned its outcome. The closing three seconds drain
            // this block before scheduler_ is reset.
            platform::DispatchQueue::main().async([this] { scheduler_->processingDidComplete(); });
          }
          return script.outcome;
        },
        signposts_);
  }

  std::int64_t drops(Telemetry::DropReason reason) const {
    return telemetry_.counter(Telemetry::Metric::framesDropped,
                              {{"mode", "screenshot"}, {"reason", rawValue(reason)}});
  }

  platform::Clock::Duration start_ = clock->uptime();
  VernaloTimeBank bank_{100, 100};
  Telemetry telemetry_;
  QuietSignposts signposts_;
  // Declared after the bank, telemetry and signposts it is created with, so it is destroyed before
  // them even when a failed assertion skips the reset at the end of the test.
  std::shared_ptr<VernaloCaptureScheduler> scheduler_;
  std::vector<Pass> passes_;
};

TEST_P(CaptureSchedulerTest, ScriptedSignalsGiveTheExpectedPasses) {
  const Script& script = GetParam();
  scheduler_ = make(script);
  std::vector<Step> group;
  auto runGroup = [&] {
    // One sync call for the whole group keeps queued work from running between its steps. This is
    // how a stop can follow a layout signal before the leading pass has run.
    onMain([&] {
      for (const auto& step : group) {
        switch (step.op) {
          case Step::Op::signal:
            scheduler_->signal(step.source);
            break;
          case Step::Op::complete:
            scheduler_->processingDidComplete();
            break;
          case Step::Op::deferForced:
            scheduler_->deferForcedCapture(step.source);
            // A paused scheduler is not expected to keep the source; the script that defers after
            // a stop takes this path.
            if (!scheduler_->paused()) {
              EXPECT_EQ(scheduler_->pendingForcedSource(), step.source);
            }
            break;
          case Step::Op::stop:
            scheduler_->stop();
            break;
          case Step::Op::resume:
            scheduler_->setPaused(false);
            break;
          case Step::Op::trailing:
            scheduler_->requestTrailingPass();
            break;
          // The loop below handles at steps itself and never puts them in a group; the case only
          // completes the switch.
          case Step::Op::at:
            break;
        }
      }
    });
    group.clear();
  };
  for (const auto& step : script.steps) {
    if (step.op == Step::Op::at) {
      runGroup();
      advanceTo(step.seconds);
    } else {
      group.push_back(step);
    }
  }
  runGroup();
  // Three seconds outlast the 1 s window and the retry waits, so a trailing pass still owed, or
  // one that should not come, is logged before the checks.
  advanceTo(elapsed() + 3);

  EXPECT_EQ(passes_, script.passes);
  EXPECT_EQ(drops(Telemetry::DropReason::timeBank), script.timeBankDrops);
  EXPECT_EQ(drops(Telemetry::DropReason::inFlight), script.inFlightDrops);
  for (auto reason :
       {Reason::keyboard, Reason::orientation, Reason::newScreen, Reason::foreground}) {
    // A reason the script leaves out must have a count of 0, so an unexpected forced keyframe
    // fails as well.
    const auto expected = script.forced.find(reason);
    EXPECT_EQ(telemetry_.counter(Telemetry::Metric::keyframeForced, {{"reason", rawValue(reason)}}),
              expected == script.forced.end() ? 0 : expected->second)
        << rawValue(reason);
  }
  // Every capture the scheduler ran is timed once, refused by the capture or not.
  const auto durations = telemetry_.histogram(
      Telemetry::Metric::passDurationMs,
      {{"mode", "screenshot"}, {"stage", rawValue(Telemetry::PassStage::acquire)}});
  const auto timed = static_cast<std::int64_t>(script.passes.size());
  // With no pass at all the histogram must be absent, not present with a count of 0.
  ASSERT_EQ(durations.has_value(), timed > 0);
  if (durations) {
    EXPECT_EQ(durations->count, timed);
    EXPECT_NEAR(durations->sum, script.passMs * static_cast<double>(timed), 1e-6);
    // Every pass of a script takes the same passMs, so all of them fall into one bucket. Two
    // passes of 40 ms give a sum of 80 and a count of 2 there.
    EXPECT_EQ(durations->buckets[Telemetry::bucketIndex(script.passMs)], timed);
  }
  onMain([&] { scheduler_.reset(); });
}

const Script kScripts[] = {
    {.name = "TenLayoutSignalsGiveOneLeadingAndOneTrailingPass",
     .steps = {sig(Source::layout), sig(Source::layout), sig(Source::layout), sig(Source::layout),
               sig(Source::layout), at(0.5), sig(Source::layout), sig(Source::layout),
               sig(Source::layout), sig(Source::layout), sig(Source::layout)},
     .passes = {{0, std::nullopt}, {1, std::nullopt}}},
    {.name = "OneLayoutSignalGivesOnlyTheLeadingPass",
     .steps = {sig(Source::layout), at(1.5), sig(Source::touch)},
     .passes = {{0, std::nullopt}, {1.5, std::nullopt}}},
    {.name = "AKeyboardSignalRunsAtOnceAndRestartsTheWindow",
     .steps = {sig(Source::layout), at(0.5), sig(Source::keyboard), at(1.2), sig(Source::layout)},
     .passes = {{0, std::nullopt}, {0.5, Reason::keyboard}, {1.5, std::nullopt}},
     .forced = {{Reason::keyboard, 1}}},
    {.name = "ANewScreenPassRunsOnAnEmptyBank",
     .bankMs = 0,
     .steps = {sig(Source::newScreen), at(0.1), sig(Source::newWindow)},
     .passes = {{0, Reason::newScreen}, {0.1, Reason::newScreen}},
     // A new window counts as a new screen.
     .forced = {{Reason::newScreen, 2}}},
    {.name = "AKeyboardPassOnAnEmptyBankIsRetriedAfterTheDeficit",
     .bankMs = 0,
     .steps = {sig(Source::keyboard)},
     .passes = {{0.15, Reason::keyboard}},
     .forced = {{Reason::keyboard, 1}},
     .timeBankDrops = 1},
    {.name = "ARetryAfterASmallDeficitWaitsAtLeastSixteenMilliseconds",
     .bankMs = 14.9,
     .steps = {sig(Source::orientation)},
     .passes = {{0.016, Reason::orientation}},
     .forced = {{Reason::orientation, 1}},
     .timeBankDrops = 1},
    {.name = "AForcedPassWhileProcessingIsRetriedAfterCompletion",
     .processingEnds = false,
     .steps = {sig(Source::layout), at(0.1), sig(Source::keyboard), at(0.3), complete()},
     .passes = {{0, std::nullopt}, {0.316, Reason::keyboard}},
     .forced = {{Reason::keyboard, 1}},
     .inFlightDrops = 1},
    {.name = "AFourthRefusalIsNotRetried",
     .outcome = VernaloCaptureOutcome::skipped,
     .steps = {sig(Source::keyboard)},
     .passes = {{0, Reason::keyboard},
                {0.016, Reason::keyboard},
                {0.032, Reason::keyboard},
                {0.048, Reason::keyboard},
                // The window the forced pass opened still owed its trailing pass.
                {1, std::nullopt}},
     .forced = {{Reason::keyboard, 1}}},
    {.name = "ADeferredNewScreenRunsOnTheNextTouch",
     .steps = {deferForced(Source::newScreen), at(0.2), sig(Source::touch)},
     .passes = {{0.2, Reason::newScreen}},
     .forced = {{Reason::newScreen, 1}}},
    {.name = "ALeadingRequestPassLeavesADeferredSourcePending",
     .steps = {sig(Source::request), deferForced(Source::newScreen), at(0.2), sig(Source::touch)},
     .passes = {{0.2, Reason::newScreen}},
     .forced = {{Reason::newScreen, 1}}},
    {.name = "ARequestedTrailingPassRunsWhenTheNewWindowEnds",
     .steps = {trailing()},
     .passes = {{1, std::nullopt}}},
    {.name = "AfterStopNothingLeadsToAPass",
     .processingEnds = false,
     .steps = {sig(Source::layout), stop(), at(0.1), sig(Source::layout), sig(Source::keyboard),
               deferForced(Source::newScreen), complete(), at(2)},
     .passes = {}},
    {.name = "AfterResumingOnlyAForegroundSignalStartsAgain",
     .steps = {sig(Source::layout), stop(), resume(), at(0.5), sig(Source::foreground)},
     .passes = {{0.5, Reason::foreground}},
     .forced = {{Reason::foreground, 1}}},
    {.name = "EachPassIsTimedIntoTheDurationHistogram",
     .passMs = 40,
     .steps = {sig(Source::keyboard), at(0.5), sig(Source::layout)},
     .passes = {{0, Reason::keyboard}, {1.04, std::nullopt}},
     .forced = {{Reason::keyboard, 1}}},
};

// The script's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, CaptureSchedulerTest, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vernalo

// Rage and dead taps from scripted taps, frame verdicts and transitions, with the deadlines fired
// the way the touch stream's timer fires them.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "recording/capture/VernaloFrustrationDetector.hpp"

namespace vernalo {
namespace {

using Transition = VernaloFrustrationDetector::Transition;
// Runs scripted gestures through a fresh detector and compares the text of what it reports. A case
// is a list of steps; run hands them over in order, gathers the signals that the calls return and
// renders them as one string each, so kind, time, payload and order are checked together.
// Deadlines fire only in an Until step, which stands in for the timer, so a script has to end with
// one late enough to empty the detector. The closing test calls the detector directly to check the
// fields those strings leave out.
constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max();

struct Tap {
  double x;
  double y;
  std::int64_t at;
  // The taps in the table leave this at 1, so they share one window.
  std::uint64_t window = 1;
};
struct Verdict {
  bool changed;
  // The time of the frame, which counts rather than the order of delivery: a change at 999 handed
  // over after a tap at 1000 does not cancel that tap, while one at 1000 does.
  std::int64_t at;
};
struct Moved {
  Transition transition;
  std::int64_t at;
};
// The timer: fires every pending deadline at or before `until`, in wire order.
struct Until {
  // Inclusive: a deadline at exactly this time fires.
  std::int64_t until;
};
using Step = std::variant<Tap, Verdict, Moved, Until>;

struct Case {
  // Shown in failure messages only. The generated test names use the case's index, because these
  // sentences hold characters a test name may not contain.
  const char* name;
  std::vector<Step> steps;
  // Signals as "<kind>@<time>:<payload>" in the order reported.
  std::vector<std::string> expected;
  VernaloFrustrationSettings settings = {};
};

// The payload is compared as dumped text, so key order and number format count: a rounded 100 must
// not come out as 100.0. A wrong tag adds "!tag", which makes the comparison fail without a check
// of its own.
std::string describe(const VernaloFrustrationDetector::Signal& s) {
  return std::string(rawValue(s.kind)) + "@" + std::to_string(s.event.timestamp) + ":" +
         s.event.data["payload"].dump() + (s.event.data["tag"] == "frustration" ? "" : "!tag");
}

std::vector<std::string> run(const Case& c) {
  // The detector takes a function that supplies the settings, not the settings themselves. The
  // reference to the case stays valid because the case outlives this call.
  VernaloFrustrationDetector detector([&c] { return c.settings; });
  std::vector<std::string> out;
  auto note = [&](const std::vector<VernaloFrustrationDetector::Signal>& signals) {
    for (const auto& s : signals) out.push_back(describe(s));
  };
  for (const Step& step : c.steps) {
    if (const auto* tap = std::get_if<Tap>(&step)) {
      note(detector.touchStarted(tap->x, tap->y, tap->at, VernaloWindowKey{tap->window}, "rec-1"));
    } else if (const auto* verdict = std::get_if<Verdict>(&step)) {
      note(detector.frameChangeVerdict({verdict->changed, verdict->at}));
    } else if (const auto* moved = std::get_if<Moved>(&step)) {
      note(detector.transitionOccurred(moved->transition, moved->at));
    } else {
      const std::int64_t until = std::get<Until>(step).until;
      std::vector<VernaloFrustrationDetector::Signal> fired;
      // The next deadline is read again after each firing, since firing changes what is pending.
      // Each one is fired with its own time, not with `until`, so a late timer run must still give
      // the due times.
      for (auto d = detector.pendingDeadlineMs(); d && *d <= until;
           d = detector.pendingDeadlineMs()) {
        auto more = detector.fireDeadline(*d);
        fired.insert(fired.end(), more.begin(), more.end());
      }
      // Sorting waits until all due deadlines have fired, so signals from separate firings are
      // ordered against each other too: at 1500 the rage tap comes before the dead taps.
      note(VernaloFrustrationDetector::inWireOrder(fired));
    }
  }
  // A case whose signals match still fails if a deadline is left over, which also catches a script
  // whose last Until comes too early.
  EXPECT_EQ(detector.pendingDeadlineMs(), std::nullopt) << c.name << ": something left pending";
  return out;
}

// Takes a plain function pointer, so the lambdas in the table must capture nothing. Their `auto&`
// parameter is deduced from this signature.
VernaloFrustrationSettings with(void (*change)(VernaloFrustrationSettings&)) {
  VernaloFrustrationSettings settings;
  change(settings);
  return settings;
}

// The signal carries the first tap's place and the end of its window: a first tap at 1000 with a
// window of 1000 ms gives 2000, whenever the third tap came.
const char* const kRage3 = R"(rage_tap@2000:{"kind":"rage_tap","x":100,"y":200,"count":3})";

class FrustrationDetectorTest : public ::testing::TestWithParam<Case> {};

TEST_P(FrustrationDetectorTest, ReportsWhatTheRulesSay) {
  const Case& c = GetParam();
  EXPECT_EQ(run(c), c.expected) << c.name;
}

// Both limits of the first case are tested closely: its second tap is 30 points off on each axis,
// about 42.4 in a straight line and so within 44, and its third comes exactly 1000 ms after the
// first and still counts. A tap 45 points away does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrustrationDetectorTest,
    ::testing::Values(
        Case{"three taps within 44 points and 1000 ms: one rage tap at the first + 1000, count 3",
             {Tap{100, 200, 1000}, Tap{130, 230, 1400}, Tap{99.6, 200.4, 2000}, Until{5000}},
             {kRage3}},
        Case{"five taps count five; two taps give nothing",
             {Tap{1, 1, 0}, Tap{1, 1, 1}, Tap{1, 1, 2}, Tap{1, 1, 3}, Tap{1, 1, 4}, Until{1000},
              Tap{1, 1, 3000}, Tap{1, 1, 3100}, Until{9000}},
             {R"(rage_tap@1000:{"kind":"rage_tap","x":1,"y":1,"count":5})"}},
        Case{"taps beyond 44 points neither count nor open a window",
             {Tap{100, 200, 1000}, Tap{145, 200, 1100}, Tap{100, 245, 1200}, Tap{100, 200, 1300},
              Until{9000}},
             {}},
        Case{"a tap, an unchanged frame and no change: a dead tap at the tap + 1500",
             {Tap{10, 20, 1000}, Verdict{false, 1200}, Until{9000}},
             {R"(dead_tap@2500:{"kind":"dead_tap","x":10,"y":20})"}},
        Case{"a tap without a verdict after it gives nothing",
             {Tap{10, 20, 1000}, Verdict{false, 999}, Until{9000}},
             {}},
        Case{"a change timed before the tap does not cancel it",
             {Tap{10, 20, 1000}, Verdict{true, 999}, Verdict{false, 2500}, Until{9000}},
             {R"(dead_tap@2500:{"kind":"dead_tap","x":10,"y":20})"}},
        Case{"a change timed at the tap cancels it",
             {Tap{10, 20, 1000}, Verdict{false, 1100}, Verdict{true, 1000}, Until{9000}},
             {}},
        Case{"newScreen cancels dead taps and keeps the rage window",
             {Tap{100, 200, 1000}, Tap{100, 200, 1100}, Verdict{false, 1150},
              Moved{Transition::newScreen, 1180}, Tap{100, 200, 1200}, Until{9000}},
             {kRage3}},
        Case{"windowTransition drops taps and the rage window silently",
             {Tap{100, 200, 1000}, Tap{100, 200, 1100}, Tap{100, 200, 1200}, Verdict{false, 1250},
              Moved{Transition::windowTransition, 1300}, Until{9000}},
             {}},
        Case{"touch privacy hide ignores taps",
             {Tap{100, 200, 1000}, Tap{100, 200, 1100}, Tap{100, 200, 1200}, Verdict{false, 1250},
              Until{9000}},
             {},
             with([](auto& s) { s.privacyTouch = VernaloScreenRecordingTouchPrivacy::hide; })},
        Case{"a rage and a dead tap due together come out rage first; dead taps keep tap order",
             {Tap{5, 5, 0}, Tap{6, 6, 0}, Tap{7, 7, 0}, Verdict{false, 10}, Until{9000}},
             {R"(rage_tap@1500:{"kind":"rage_tap","x":5,"y":5,"count":3})",
              R"(dead_tap@1500:{"kind":"dead_tap","x":5,"y":5})",
              R"(dead_tap@1500:{"kind":"dead_tap","x":6,"y":6})",
              R"(dead_tap@1500:{"kind":"dead_tap","x":7,"y":7})"},
             with([](auto& s) { s.frustration.rageWindowMs = 1500; })},
        Case{"deadTapMs 0 never reports",
             {Tap{10, 20, 1000}, Verdict{false, 1000}, Until{9000}},
             {},
             with([](auto& s) { s.frustration.deadTapMs = 0; })},
        Case{"deadTap switched off: rage taps still reported",
             {Tap{100, 200, 1000}, Tap{100, 200, 1100}, Tap{100, 200, 1200}, Verdict{false, 1250},
              Until{9000}},
             {kRage3},
             with([](auto& s) {
               // Only the dead tap is listed, and rage taps are still expected: a kind missing
               // here stays on.
               s.frustration.kinds = {{VernaloFrustrationKind::deadTap, false}};
             })},
        Case{"enabled false reports nothing",
             {Tap{100, 200, 1000}, Tap{100, 200, 1100}, Tap{100, 200, 1200}, Verdict{false, 1250},
              Until{9000}},
             {},
             with([](auto& s) { s.frustration.enabled = false; })},
        Case{"rageWindowMs 0 with one tap needed: each tap that finds no window at once",
             {Tap{1, 2, 50}, Tap{3, 4, 60}, Until{9000}},
             {R"(rage_tap@50:{"kind":"rage_tap","x":1,"y":2,"count":1})",
              R"(rage_tap@60:{"kind":"rage_tap","x":3,"y":4,"count":1})"},
             with([](auto& s) {
               // The window ends at the tap that opens it, 50 + 0 = 50, so the tap at 60 finds
               // none open and starts its own.
               s.frustration.rageWindowMs = 0;
               s.frustration.rageTapCount = 1;
               s.frustration.kinds = {{VernaloFrustrationKind::deadTap, false}};
             })},
        Case{
            "saturating: a squared radius beyond 64 bits holds every tap; far deadlines stay far",
            {Tap{-2e9, -2e9, kMaxMs - 10}, Tap{2e9, 2e9, kMaxMs - 5}, Tap{0, 0, kMaxMs - 1},
             Until{kMaxMs}},
            {R"(rage_tap@9223372036854775807:{"kind":"rage_tap","x":-2000000000,"y":-2000000000,"count":3})"},
            with([](auto& s) {
              // The square is 1.6e19, above the signed 64-bit maximum of about 9.2e18. The second
              // tap is really about 5.7e9 from the first, outside this radius, and counts only
              // because the limit saturates.
              s.frustration.rageRadiusDp = 4'000'000'000;
              // Added to a tap time near the maximum this would overflow. The sum must stop at
              // kMaxMs, which is the time expected in the signal and the one the last Until
              // reaches.
              s.frustration.rageWindowMs = kMaxMs;
              s.frustration.deadTapMs = kMaxMs;
            })}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// One tap at 0 and an unchanged frame at 1 make a dead tap due at 0 + 1500. A single tap is too
// few for a rage tap, so exactly one signal is expected.
TEST(FrustrationDetectorSignalsTest, CarryTheirTapsWindowAndSession) {
  VernaloFrustrationDetector detector([] { return VernaloFrustrationSettings{}; });
  detector.touchStarted(1, 1, 0, VernaloWindowKey{4}, "rec-a");
  detector.frameChangeVerdict({false, 1});
  const auto signals = detector.fireDeadline(1500);
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0].windowKey, VernaloWindowKey{4});
  EXPECT_EQ(signals[0].screenRecordingSessionId, "rec-a");
  EXPECT_EQ(signals[0].event.type, 5);
  EXPECT_EQ(frustrationKindFromRaw("error_tap"), VernaloFrustrationKind::errorTap);
}

}  // namespace
}  // namespace vernalo

/*
 * Checks how the envelope builder gives windows their ids, decides when a screenshot needs a meta
 * event, and keeps event times from running backwards across windows and envelope kinds. Two tests
 * are table-driven: each row gets a new builder, so node ids and the event clock start over, while
 * the steps inside a row share that builder and depend on their order. The remaining tests use the
 * fixture's builder to look at the contents of single envelopes and at the state that a locked
 * caller shares with the build methods.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "recording/capture/VernaloEnvelopeBuilder.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/control/VernaloUUIDv7.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo {
namespace {

using Kind = VernaloScreenRecordingEnvelopeKind;
using Metric = VernaloScreenRecordingTelemetry::Metric;

// Maps 'A' to key 1, 'B' to 2 and so on up to 'Z' as 26, so the tables can name windows by letter.
// Letters before 'A' would wrap round in the unsigned key.
VernaloWindowKey window(char name) { return {static_cast<std::uint64_t>(name - 'A' + 1)}; }

// Apart from its time, each event is identical, so a test can tell a changed timestamp from
// changed data.
VernaloScreenRecordingEvent touchAt(std::int64_t time) {
  return {3, {{"source", 2}, {"type", 7}, {"id", 0}, {"pointerType", 2}, {"x", 5}, {"y", 6}}, time};
}

class EnvelopeBuilderTest : public ::testing::Test {
 protected:
  // Declared first, so the manual clock is set up before the members below are constructed and
  // outlives them.
  testing::ScopedManualClock clock;
  VernaloScreenRecordingTelemetry telemetry;
  VernaloUUIDv7 ids;
  VernaloScreenRecordingMode mode = VernaloScreenRecordingMode::screenshot;
  int modeReads = 0;
  // The builder is given telemetry and ids and a function that reads `mode` through `this`, so
  // these members must stay declared above it. Because the function runs when the builder calls
  // it, a test can change `mode` after construction and still see the new value in the next
  // envelope.
  VernaloEnvelopeBuilder builder{telemetry, ids, [this] {
                                   ++modeReads;
                                   return mode;
                                 }};

  // Goes through the fixture's builder, so ids, the last event time and the meta memory carry over
  // from one call to the next within a test.
  VernaloScreenRecordingEnvelope shot(char name, std::int64_t time,
                                      platform::Size size = {390, 844},
                                      const std::string& href = "OrdersViewController") {
    return builder.buildScreenshotEnvelope(window(name), size, href, "data:image/jpeg;base64,AAAA",
                                           time, std::nullopt);
  }
  // Counts clamps of the fixture's builder only; the table tests pass their own telemetry to their
  // builders.
  std::int64_t clamps() const { return telemetry.counter(Metric::clockClamped); }
};

// ---- sequences: meta events, window ids and node ids ----

enum class Op { screenshot, touch, reset };

// One call on the builder together with what it should give. Which fields matter depends on `op`:
// a reset reads only `live`, and a touch ignores size, href and nodeId.
struct Step {
  Op op = Op::screenshot;
  char window = 'A';
  platform::Size size{390, 844};
  std::string href = "Home";
  std::string live;  // reset: the windows still alive
  // Expected, for screenshot and touch steps:
  std::vector<std::int64_t> types;
  // An index into the sequence's steps that counts resets too, though it must name an earlier
  // screenshot or touch, since a reset has no window id to compare with.
  int sameWindowIdAs = -1;  // the step whose window id this one carries; -1: a new one
  std::int64_t nodeId = 0;  // screenshots: the wireframe's node id
};

struct Sequence {
  std::string name;
  std::vector<Step> steps;
};

// Types {4, 2} expect a meta event before the screenshot's own event, and {2} expects the
// screenshot alone.
Step shotStep(char w, std::vector<std::int64_t> types, int sameAs, std::int64_t node,
              platform::Size size = {390, 844}, std::string href = "Home") {
  Step step;
  step.op = Op::screenshot;
  step.window = w;
  step.size = size;
  step.href = std::move(href);
  step.types = std::move(types);
  step.sameWindowIdAs = sameAs;
  step.nodeId = node;
  return step;
}
Step touchStep(char w, int sameAs) {
  Step step;
  step.op = Op::touch;
  step.window = w;
  step.types = {3};
  step.sameWindowIdAs = sameAs;
  return step;
}
// Has no expectations of its own; what the reset did shows in the ids and event types of the steps
// after it.
Step resetStep(std::string live) {
  Step step;
  step.op = Op::reset;
  step.live = std::move(live);
  return step;
}

// Sizes are compared after rounding: 390.4 by 843.6 becomes 390 by 844 and brings no new meta,
// while a width of 391 does. Node ids go on counting across a reset. In the long reset sequence A,
// B, the new B and C take 1 to 4, so A, dropped by the second reset, comes back through the touch
// at step 8 with node id 5, which the screenshot after it shows.
TEST_F(EnvelopeBuilderTest, Sequences) {
  const std::vector<Sequence> sequences{
      {"a first screenshot has meta, a second of the same size and href not",
       {shotStep('A', {4, 2}, -1, 1), shotStep('A', {2}, 0, 1), shotStep('A', {2}, 0, 1)}},
      {"a size or href change brings the meta back; sizes compare as wire integers",
       {shotStep('A', {4, 2}, -1, 1), shotStep('A', {2}, 0, 1, {390.4, 843.6}),
        shotStep('A', {4, 2}, 0, 1, {391, 844}), shotStep('A', {4, 2}, 0, 1, {391, 844}, "Cart"),
        shotStep('A', {2}, 0, 1, {391, 844}, "Cart")}},
      {"a screenshot of window B in between brings the meta back for A",
       {shotStep('A', {4, 2}, -1, 1), shotStep('B', {4, 2}, -1, 2), shotStep('A', {4, 2}, 0, 1),
        shotStep('A', {2}, 0, 1)}},
      {"a touch envelope between two screenshots of A does not",
       {shotStep('A', {4, 2}, -1, 1), touchStep('A', 0), shotStep('A', {2}, 0, 1)}},
      {"a touch on an unseen window gives it its ids",
       {touchStep('B', -1), shotStep('A', {4, 2}, -1, 2), shotStep('B', {4, 2}, 0, 1)}},
      {"after a reset live windows keep their ids with a meta again; others get new ids",
       {shotStep('A', {4, 2}, -1, 1), shotStep('B', {4, 2}, -1, 2), resetStep("A"),
        shotStep('A', {4, 2}, 0, 1), shotStep('A', {2}, 0, 1), shotStep('B', {4, 2}, -1, 3),
        shotStep('C', {4, 2}, -1, 4), resetStep(""), touchStep('A', -1),
        shotStep('A', {4, 2}, 8, 5)}},
      {"a reset clears the meta memory of the last window too",
       {shotStep('A', {4, 2}, -1, 1), resetStep("AB"), shotStep('A', {4, 2}, 0, 1)}},
  };

  for (const auto& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    VernaloScreenRecordingTelemetry stepTelemetry;
    // A new builder for each sequence makes its first window's node id 1 again. The UUID source is
    // still the fixture's and is shared by all sequences.
    VernaloEnvelopeBuilder fresh(stepTelemetry, ids,
                                 [] { return VernaloScreenRecordingMode::screenshot; });
    // Keyed by step index. Reset steps leave gaps, which is why the search for duplicates below
    // asks contains() before it reads an entry.
    std::map<int, std::string> windowIds;
    std::int64_t time = 1'767'225'600'000;
    for (int i = 0; i < static_cast<int>(sequence.steps.size()); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = sequence.steps[static_cast<std::size_t>(i)];
      // Time moves forward on every step, so nothing here may be clamped; the counter check after
      // the loop relies on that.
      time += 40;
      std::optional<VernaloScreenRecordingEnvelope> envelope;
      if (step.op == Op::reset) {
        VernaloEnvelopeBuilder::WindowKeys live;
        for (char w : step.live) live.insert(window(w));
        fresh.resetForNewScreenRecordingSession(live);
        continue;
      }
      if (step.op == Op::screenshot) {
        envelope = fresh.buildScreenshotEnvelope(window(step.window), step.size, step.href,
                                                 "data:image/jpeg;base64,AAAA", time, "rec-1");
        ASSERT_EQ(envelope->kind, Kind::frame);
        // The screenshot event is the last one whether or not a meta event comes before it, so
        // back() finds it in both cases.
        const auto& wireframe = envelope->events.back().data["wireframes"][0];
        EXPECT_EQ(wireframe["id"], step.nodeId);
      } else {
        envelope = fresh.buildTouchEnvelope(window(step.window), {touchAt(time)}, "rec-1");
        ASSERT_TRUE(envelope);
        ASSERT_EQ(envelope->kind, Kind::touch);
      }
      std::vector<std::int64_t> types;
      for (const auto& event : envelope->events) {
        types.push_back(event.type);
        EXPECT_EQ(event.timestamp, time);  // one time for all events of the envelope
      }
      EXPECT_EQ(types, step.types);
      EXPECT_EQ(envelope->capturedForSessionId, "rec-1");
      EXPECT_EQ(envelope->screenRecordingSessionIdOverride, std::nullopt);
      EXPECT_EQ(envelope->mode, "screenshot");
      windowIds[i] = envelope->windowId;
      if (step.sameWindowIdAs >= 0) {
        EXPECT_EQ(envelope->windowId, windowIds[step.sameWindowIdAs]);
      } else {
        // A new window id has to differ from that of every earlier envelope in the sequence,
        // including those the same window had before a reset dropped it.
        for (int j = 0; j < i; ++j) {
          if (windowIds.contains(j)) {
            EXPECT_NE(envelope->windowId, windowIds[j]) << j;
          }
        }
      }
    }
    EXPECT_EQ(stepTelemetry.counter(Metric::clockClamped), 0);
  }
}

// Halves round away from zero: 390.5 becomes 391 and -2.5 becomes -3. The meta event and the
// wireframe must carry the same rounded size.
TEST_F(EnvelopeBuilderTest, ScreenshotEventsHoldTheMetaAndOneScreenshotWireframe) {
  mode = VernaloScreenRecordingMode::wireframe;
  const auto envelope = builder.buildScreenshotEnvelope(
      window('A'), {390.5, -2.5}, "Checkout/Pay", "data:image/jpeg;base64,/9j/4AAQ", 1234, "rec-7");
  ASSERT_EQ(envelope.events.size(), 2u);
  EXPECT_EQ(envelope.events[0].type, 4);
  EXPECT_EQ(envelope.events[0].data,
            (json::Json{{"width", 391}, {"height", -3}, {"href", "Checkout/Pay"}}));
  EXPECT_EQ(envelope.events[1].type, 2);
  EXPECT_EQ(envelope.events[1].data,
            (json::Json{{"initialOffset", {{"top", 0}, {"left", 0}}},
                        {"wireframes", json::Json::array({json::Json{
                                           {"id", 1},
                                           {"x", 0},
                                           {"y", 0},
                                           {"width", 391},
                                           {"height", -3},
                                           {"type", "screenshot"},
                                           {"base64", "data:image/jpeg;base64,/9j/4AAQ"}}})}}));
  // Comparing values may not tell 391 from 391.0, so the integer type is checked separately.
  EXPECT_TRUE(envelope.events[0].data["width"].is_number_integer());
  // The mode is read through the session's function, once per envelope.
  EXPECT_EQ(envelope.mode, "wireframe");
  EXPECT_EQ(modeReads, 1);
  EXPECT_EQ(envelope.capturedForSessionId, "rec-7");

  // The window id is a version-7 UUID of the wall clock (2026-01-01T00:00:00Z on the manual
  // clock), not of the capture time.
  clock->advance(std::chrono::milliseconds(5));
  const auto other = builder.buildScreenshotEnvelope(window('B'), {1, 1}, "", "", 1, std::nullopt);
  // Holds the first 13 characters of the UUID and the terminating null. The 48-bit millisecond
  // time is split into its upper 32 bits and lower 16 bits, which gives "019b76da-a805" for the
  // time used here. Since the capture time passed above is 1, an id made from it would not match.
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08llx-%04llx", 1'767'225'600'005ULL >> 16,
                1'767'225'600'005ULL & 0xFFFF);
  EXPECT_EQ(other.windowId.substr(0, 13), expected);
  // Index 14 follows the second hyphen, where a UUID keeps its version digit.
  EXPECT_EQ(other.windowId[14], '7');
}

// The session id goes into the override field and capturedForSessionId stays empty, the reverse of
// what the screenshot and touch envelopes do with theirs.
TEST_F(EnvelopeBuilderTest, FrustrationEnvelopesCarryTheirSessionAsOverride) {
  const auto envelope = builder.buildFrustrationEnvelope(
      window('A'), "rec-9", {{5, {{"tag", "frustration"}, {"payload", json::Json::object()}}, 10}});
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->kind, Kind::frustration);
  EXPECT_EQ(envelope->screenRecordingSessionIdOverride, "rec-9");
  EXPECT_EQ(envelope->capturedForSessionId, std::nullopt);
  EXPECT_EQ(envelope->events[0].data["tag"], "frustration");
  // The window got its ids; the next screenshot of it shares them and still carries a meta.
  const auto frame = shot('A', 20);
  EXPECT_EQ(frame.windowId, envelope->windowId);
  EXPECT_EQ(frame.events.size(), 2u);
}

// The locked view works on the builder's own state, not on a copy: it sees the ids from the first
// screenshot, and what it changes affects the next one.
TEST_F(EnvelopeBuilderTest, ALockedCallerSharesIdsClockAndMode) {
  const auto first = shot('A', 500);
  {
    auto locked = builder.lock();
    // This reference is written through at the end of the block, after the lookup of 'B' has added
    // another window, so adding a window must not invalidate it.
    auto& state = locked.windowStateLocked(window('A'));
    EXPECT_EQ(state.nodeId, 1);
    EXPECT_EQ(state.windowId, first.windowId);
    EXPECT_EQ(locked.windowStateLocked(window('B')).nodeId, 2);
    // The first screenshot left the last event time at 500, so 400 is raised to 500 and counts as
    // the single clamp checked below. 600 is later and passes unchanged.
    EXPECT_EQ(locked.eventTime(400), 500);
    EXPECT_EQ(locked.eventTime(600), 600);
    EXPECT_EQ(locked.sessionMode(), VernaloScreenRecordingMode::screenshot);
    // The wireframe processor records its own meta in the window state.
    state.lastMetaHref = "Elsewhere";
  }
  EXPECT_EQ(clamps(), 1);
  const auto next = shot('A', 700);
  EXPECT_EQ(next.events.size(), 2u);  // the href differs from the one the locked caller recorded
}

// ---- the clock ----

enum class Build { screenshot, touch, frustration };

// One build call with the raw times that go in and the event times that should come out. A
// screenshot that brings a meta event expects its one time twice, once for each event.
struct ClockStep {
  Build build;
  char window;
  std::vector<std::int64_t> times;     // raw times (a screenshot has one)
  std::vector<std::int64_t> expected;  // event times; empty: no envelope
  // The running total since the start of the case, not the clamps of this step alone.
  std::int64_t clampsAfter;
};

struct ClockCase {
  std::string name;
  std::vector<ClockStep> steps;
  // One more than the number of windows that were given ids during the case, so it also shows
  // whether a call that built nothing used one up.
  std::int64_t nextNodeId;  // the node id a new window gets afterwards
};

// In the out-of-order case 2500 is raised to 3000 and both 3200s to 3500, which makes three
// clamps. The frustration envelope then starts from 3600, so 3599 and 10 are raised as well and
// the total is five. A clamped screenshot counts once even though two events carry the raised
// time.
TEST_F(EnvelopeBuilderTest, ClockNeverRunsBackwards) {
  const std::vector<ClockCase> cases{
      {"a frame earlier than the last event time gets that time and counts one clamp",
       {{Build::touch, 'A', {2000}, {2000}, 0},
        {Build::screenshot, 'A', {1500}, {2000, 2000}, 1},
        {Build::screenshot, 'B', {2100}, {2100, 2100}, 1}},
       3},
      {"equal times are not clamped",
       {{Build::screenshot, 'A', {2000}, {2000, 2000}, 0},
        {Build::touch, 'A', {2000, 2000}, {2000, 2000}, 0},
        {Build::screenshot, 'B', {2000}, {2000, 2000}, 0}},
       3},
      {"out-of-order touch times come out non-decreasing, each raised time counted once",
       {{Build::touch,
         'A',
         {3000, 2500, 3500, 3200, 3200, 3600},
         {3000, 3000, 3500, 3500, 3500, 3600},
         3},
        {Build::frustration, 'A', {3599, 3700, 10}, {3600, 3700, 3700}, 5}},
       2},
      {"the clock is shared across windows and kinds",
       {{Build::frustration, 'B', {9000}, {9000}, 0},
        {Build::touch, 'A', {8000}, {9000}, 1},
        {Build::screenshot, 'C', {8999}, {9000, 9000}, 2}},
       4},
      {"an empty list gives no envelope and touches nothing",
       {{Build::screenshot, 'A', {1000}, {1000, 1000}, 0},
        {Build::touch, 'B', {}, {}, 0},
        {Build::frustration, 'C', {}, {}, 0},
        {Build::touch, 'A', {1000}, {1000}, 0}},
       2},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    VernaloScreenRecordingTelemetry caseTelemetry;
    VernaloEnvelopeBuilder fresh(caseTelemetry, ids,
                                 [] { return VernaloScreenRecordingMode::screenshot; });
    for (std::size_t i = 0; i < test.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const ClockStep& step = test.steps[i];
      std::vector<VernaloScreenRecordingEvent> events;
      for (auto time : step.times) events.push_back(touchAt(time));
      std::optional<VernaloScreenRecordingEnvelope> envelope;
      switch (step.build) {
        case Build::screenshot:
          envelope = fresh.buildScreenshotEnvelope(window(step.window), {10, 10}, "h", "",
                                                   step.times.at(0), std::nullopt);
          break;
        case Build::touch:
          envelope = fresh.buildTouchEnvelope(window(step.window), events, std::nullopt);
          break;
        case Build::frustration:
          envelope = fresh.buildFrustrationEnvelope(window(step.window), "rec", events);
          break;
      }
      // An empty expected list means that the builder must return no envelope at all, not an
      // envelope without events.
      if (step.expected.empty()) {
        EXPECT_EQ(envelope, std::nullopt);
      } else {
        ASSERT_TRUE(envelope);
        std::vector<std::int64_t> times;
        for (const auto& event : envelope->events) times.push_back(event.timestamp);
        EXPECT_EQ(times, step.expected);
        if (step.build != Build::screenshot) {
          // Type and data pass unchanged.
          for (std::size_t e = 0; e < events.size(); ++e) {
            EXPECT_EQ(envelope->events[e].type, events[e].type);
            EXPECT_EQ(envelope->events[e].data, events[e].data);
          }
        }
      }
      EXPECT_EQ(caseTelemetry.counter(Metric::clockClamped), step.clampsAfter);
    }
    auto locked = fresh.lock();
    // No case uses window 'Z', so looking it up hands out the next free node id. The lookup itself
    // takes that id, so it has to come after all the steps.
    EXPECT_EQ(locked.windowStateLocked(window('Z')).nodeId, test.nextNodeId);
  }
  // The counter's name, with no dimensions.
  EXPECT_EQ(VernaloScreenRecordingTelemetry::render(Metric::clockClamped, {}),
            "screen_recording_clock_clamped_total");
}

}  // namespace
}  // namespace vernalo

// The wireframe processor's decisions per window (full, incremental, nothing), its background
// images, statistics, personal-data rules and the SwiftUI dominance signal.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "WireframeProcessorHarness.hpp"
#include "core/log/SdkLogger.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo {
namespace {

using platform::Rect;
using ForcedReason = VernaloScreenRecordingTelemetry::ForcedReason;

// Base time in milliseconds; the tests add small offsets to it, so each expected timestamp or
// interval can be read as a distance from the first capture.
constexpr std::int64_t kT0 = 1'700'000'000'000;

// Two labels left at the default `y` share one frame, which the occlusion test relies on; tests
// that need both to survive pass another `y`. Marking the text cleartext does not exempt it from
// the personal-data rules, which still rewrite it.
VernaloNodeAttributes label(std::int64_t id, std::string text, double y = 10) {
  VernaloNodeAttributes node;
  node.id = id;
  node.frame = {{10, y}, {100, 20}};
  node.type = VernaloWireType::text;
  node.text = std::move(text);
  node.cleartext = VernaloCleartextFields::text;
  return node;
}

// The root id stands for the identity of the screen: a capture whose root id differs from the last
// one gets a full snapshot. Children are in paint order, so a later opaque child can hide an
// earlier one.
VernaloNodeAttributes screen(std::int64_t rootId, std::vector<VernaloNodeAttributes> children) {
  VernaloNodeAttributes root;
  root.id = rootId;
  root.frame = {{0, 0}, {390, 844}};
  root.type = VernaloWireType::group;
  root.isOpaque = true;
  root.children = std::move(children);
  return root;
}

// Builds what the backend would hand over, without a walk. The defaults keep window, href and
// forced reason equal between calls, so two captures differ only in what a test changes on
// purpose.
VernaloRawCapture capture(VernaloNodeAttributes root, std::int64_t time, std::uint64_t window = 1,
                          std::string href = "Home",
                          std::optional<ForcedReason> forced = std::nullopt) {
  VernaloRawCapture::Wireframe w;
  // The count must be read before the next line moves `root` away, after which its children can no
  // longer be relied on. The 1 is the root itself.
  w.stats.emittedNodeCount = 1 + static_cast<std::int64_t>(root.children.size());
  w.root = std::move(root);
  w.windowSize = {390, 844};
  w.timestamp = time;
  w.windowKey = {window};
  w.href = std::move(href);
  w.forcedReason = forced;
  w.screenRecordingSessionId = "session-1";
  return {std::move(w)};
}

class WireframeProcessorTest : public testing::WireframeProcessorHarness {};

// The second capture has the same tree 500 ms later, so it ships no envelope, yet it still reports
// a verdict (unchanged, with its own timestamp) and a completion.
TEST_F(WireframeProcessorTest, FirstCaptureIsMetaAndFullThenIdenticalIsSkipped) {
  processor.process(capture(screen(1, {label(2, "Hello")}), kT0));
  processor.process(capture(screen(1, {label(2, "Hello")}), kT0 + 500));
  drain();
  ASSERT_EQ(emitted.size(), 1U);
  const auto& envelope = emitted[0];
  EXPECT_EQ(types(envelope), (std::vector<std::int64_t>{4, 2}));
  EXPECT_EQ(envelope.events[0].timestamp, kT0);
  EXPECT_EQ(envelope.events[1].timestamp, kT0);
  EXPECT_EQ(envelope.events[0].data,
            (json::Json{{"width", 390}, {"height", 844}, {"href", "Home"}}));
  // Event 0 is the meta event and event 1 the full snapshot; `wireframes[0]` is the root, so the
  // label is its first child.
  EXPECT_EQ(envelope.events[1].data["wireframes"][0]["childWireframes"][0]["text"], "Hello");
  EXPECT_EQ(envelope.mode, "wireframe");
  EXPECT_EQ(envelope.capturedForSessionId, "session-1");
  EXPECT_EQ(forced("new_screen"), 1);
  EXPECT_EQ(telemetry.counter(Metric::framesSkippedDedup, {{"mode", "wireframe"}}), 1);
  EXPECT_EQ(verdicts, (std::vector<VernaloFrameChangeVerdict>{{true, kT0}, {false, kT0 + 500}}));
  EXPECT_EQ(completions, 2);
}

// Each capture changes the text, so none is skipped as a duplicate. At 9,999 ms after the full
// snapshot the change is still incremental, at 10,000 ms a keyframe is due, and 1 ms after that
// keyframe the next change is incremental again.
TEST_F(WireframeProcessorTest, ChangesAreIncrementalUntilTheKeyframeIsDue) {
  processor.process(capture(screen(1, {label(2, "a")}), kT0));
  processor.process(capture(screen(1, {label(2, "b")}), kT0 + 9'999));
  processor.process(capture(screen(1, {label(2, "c")}), kT0 + 10'000));
  processor.process(capture(screen(1, {label(2, "d")}), kT0 + 10'001));
  drain();
  ASSERT_EQ(emitted.size(), 4U);
  EXPECT_EQ(types(emitted[1]), (std::vector<std::int64_t>{3}));
  // An update carries the id and only the fields that changed, so the unchanged frame is absent.
  EXPECT_EQ(emitted[1].events[0].data, (json::Json{{"source", 0},
                                                   {"adds", json::Json::array()},
                                                   {"removes", json::Json::array()},
                                                   {"updates", {{{"id", 2}, {"text", "b"}}}}}));
  EXPECT_EQ(types(emitted[2]), (std::vector<std::int64_t>{4, 2}));
  EXPECT_EQ(forced("keyframe_interval"), 1);
  EXPECT_EQ(types(emitted[3]), (std::vector<std::int64_t>{3}));  // the clock runs from the full
  // The updates are "b" and "d"; "c" went out in the full snapshot and adds no diff operation.
  EXPECT_EQ(telemetry.counter(Metric::wireframeDiffOps, {{"op", "update"}}), 2);
}

// All trees are childless, so only window, href, root id, forced reason or foreground reset can
// cause each envelope. The five new screens are the first capture, window 2, window 1 again, the
// href "Cart" and root id 9.
TEST_F(WireframeProcessorTest, ReasonsForAFullSnapshot) {
  processor.process(capture(screen(1, {}), kT0, 1));
  processor.process(capture(screen(1, {}), kT0 + 1, 2));  // window B
  processor.process(capture(screen(1, {}), kT0 + 2, 1));  // A again: its baseline went
  processor.process(capture(screen(1, {}), kT0 + 3, 1, "Cart"));
  processor.process(capture(screen(9, {}), kT0 + 4, 1, "Cart"));
  processor.process(capture(screen(9, {}), kT0 + 5, 1, "Cart", ForcedReason::keyboard));
  processor.resetDedupOnForeground();
  processor.process(capture(screen(9, {}), kT0 + 6, 1, "Cart"));
  drain();
  EXPECT_EQ(emitted.size(), 7U);
  EXPECT_EQ(forced("new_screen"), 5);
  EXPECT_EQ(forced("foreground"), 1);
  // A reason that arrives with the capture forces the full snapshot but is not counted here by the
  // processor; only reasons it finds itself are.
  EXPECT_EQ(forced("keyboard"), 0);
  EXPECT_EQ(telemetry.counter(Metric::framesCaptured, {{"mode", "wireframe"}}), 7);
}

// Both labels point to one image object, and the tree is captured twice: four uses, one encoding.
TEST_F(WireframeProcessorTest, BackgroundImagesAreEncodedOncePerObjectAndLimited) {
  auto shared = std::make_shared<const platform::Image>(
      platform::Image::filled({8, 8}, 1, platform::Color::red()));
  auto tree = screen(1, {label(2, "a"), label(3, "b", 40)});
  tree.children[0].style.backgroundImageSource = shared;
  tree.children[1].style.backgroundImageSource = shared;
  processor.process(capture(tree, kT0));
  processor.process(capture(tree, kT0 + 100));
  drain();
  const auto histogram = telemetry.histogram(Metric::encodeBytes, {{"codec", "jpeg"}});
  ASSERT_TRUE(histogram);
  EXPECT_EQ(histogram->count, 1);
  const auto& children = emitted.at(0).events[1].data["wireframes"][0]["childWireframes"];
  const std::string uri = children[0]["style"]["backgroundImage"];
  EXPECT_TRUE(uri.starts_with("data:image/jpeg;base64,"));
  EXPECT_EQ(children[1]["style"]["backgroundImage"], uri);
  EXPECT_EQ(emitted.size(), 1U);  // the same image object again: nothing changed

  // 4096 × 6145 pixels: above 24 Mi pixels, never encoded, counted every pass.
  auto huge = std::make_shared<const platform::Image>(
      *platform::Image::fromPixels(4096, 6145, 1, std::vector<std::uint8_t>(4096ULL * 6145 * 4)));
  auto large = screen(1, {label(2, "a")});
  large.children[0].style.backgroundImageSource = huge;
  processor.process(capture(large, kT0 + 200));
  processor.process(capture(large, kT0 + 300));
  drain();
  EXPECT_EQ(telemetry.counter(Metric::degraded, {{"reason", "background_too_large"}}), 2);
  EXPECT_EQ(telemetry.histogram(Metric::encodeBytes, {{"codec", "jpeg"}})->count, 1);
  // The last envelope is the incremental one for the switch to the huge image: the label's style
  // is updated and its earlier background is gone, with nothing put in its place.
  EXPECT_FALSE(emitted.back().events[0].data["updates"][0]["style"].contains("backgroundImage"));
}

TEST_F(WireframeProcessorTest, NodeStatisticsAndDominance) {
  auto tree = screen(1, {label(2, "a"), label(3, "b")});
  tree.children[1].isOpaque = true;  // covers the first label
  auto pass = capture(tree, kT0);
  // A reference into `pass`, so the statistics set here and the timestamps set in the loops reach
  // every later `process(pass)`, which leaves `pass` itself reusable.
  auto& w = std::get<VernaloRawCapture::Wireframe>(pass.payload);
  w.stats.culledHidden = 2;
  w.stats.swiftUIPlaceholderCount = 3;
  w.stats.swiftUICoverageRatio = 0.7;
  for (int i = 0; i < 4; ++i) {
    w.timestamp = kT0 + i;
    processor.process(pass);
  }
  drain();
  // Statistics add up on each pass, even when the tree is unchanged and ships nothing: one
  // occluded label × 4 passes is 4, and two hidden nodes × 4 is 8.
  EXPECT_EQ(telemetry.counter(Metric::wireframeNodesCulled, {{"reason", "occluded"}}), 4);
  EXPECT_EQ(telemetry.counter(Metric::wireframeNodesCulled, {{"reason", "hidden"}}), 8);
  EXPECT_EQ(telemetry.counter(Metric::wireframeNodesCulled, {{"reason", "offscreen"}}), 0);
  // Counted once per pass that has placeholders, not once per placeholder, which would give 12.
  EXPECT_EQ(telemetry.counter(Metric::degraded, {{"reason", "swiftui_placeholder"}}), 4);
  // Nodes are counted after occlusion: the root and label "b" make 2 per pass, although the
  // capture's own count says 3.
  EXPECT_EQ(telemetry.histogram(Metric::wireframeNodeCount)->sum, 4 * 2.0);
  // A coverage of 0.7 is above the detector's 0.6, so the third pass in a row signals; the fourth
  // does not signal again.
  EXPECT_EQ(mismatches, 1);
  const auto& kept = emitted.at(0).events[1].data["wireframes"][0]["childWireframes"];
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(kept[0]["text"], "b");

  // The reset lets the detector signal anew, and it again takes three passes to do so.
  processor.resetForNewScreenRecordingSession({});
  for (int i = 0; i < 3; ++i) {
    w.timestamp = kT0 + 10 + i;
    processor.process(pass);
  }
  drain();
  EXPECT_EQ(mismatches, 2);
}

// Three captures but two sets of rules: the first capture builds them, the second reuses them, and
// switching off the email rule rebuilds them. The broken pattern is therefore reported twice,
// while the valid one beside it keeps working.
TEST_F(WireframeProcessorTest, PersonalDataRulesAreRebuiltOnlyWhenTheSettingsChange) {
  const LogLevel saved = lr.logLevel();
  lr.setLogLevel(LogLevel::info);
  testing::LogCapture log;
  pii.customPatterns = {"(unclosed", "ORDER-[0-9]{4}"};
  processor.process(capture(screen(1, {label(2, "Ref ORDER-1234, mail ada@example.com")}), kT0));
  processor.process(capture(screen(1, {label(2, "Ref ORDER-1234")}), kT0 + 1));
  // The processor reads `pii` on its queue, so the queue must be empty before the settings change;
  // otherwise an earlier capture could see the new ones.
  drain();
  pii.rules[VernaloPIIRule::email] = false;
  processor.process(capture(screen(1, {label(2, "mail ada@example.com")}), kT0 + 2));
  drain();
  // Restored before the checks, so the changed level does not leak into other tests.
  lr.setLogLevel(saved);
  EXPECT_EQ(log.count("Screen recording: PII custom pattern \"(unclosed\" was dropped; it does not "
                      "compile or exceeds the caps (REQ-SHR-MSK-005g)"),
            2);
  EXPECT_EQ(telemetry.counter(Metric::degraded, {{"reason", "pii_pattern_invalid"}}), 2);
  EXPECT_EQ(telemetry.counter(Metric::piiMatch, {{"rule", "custom"}}), 2);
  EXPECT_EQ(telemetry.counter(Metric::piiMatch, {{"rule", "email"}}), 1);
  const auto& first = emitted.at(0).events[1].data["wireframes"][0]["childWireframes"][0];
  EXPECT_EQ(first["text"], "Ref ***, mail ***");
  EXPECT_EQ(emitted.at(2).events[0].data["updates"][0]["text"], "mail ada@example.com");
}

// The first capture has no baseline and needs no diff; the second has changed text, so the differ
// is called and throws. The change must still ship, as a full snapshot.
TEST_F(WireframeProcessorTest, AFailingDiffShipsInFull) {
  struct Throwing final : VernaloWireframeDiffing {
    VernaloWireframeDiffOutcome diff(const VernaloNodeAttributes&,
                                     const VernaloNodeAttributes&) const override {
      throw std::runtime_error("broken");
    }
  } throwing;
  // Shares the fixture's queue, so `drain()` waits for it too. `throwing` is declared first and so
  // outlives it.
  VernaloWireframeProcessor failing(
      {queue, builder, telemetry, signposts, dominance, throwing}, 80,
      {{}, [this](VernaloScreenRecordingEnvelope e) { emitted.push_back(std::move(e)); }, {}, {}});
  failing.process(capture(screen(1, {label(2, "a")}), kT0));
  failing.process(capture(screen(1, {label(2, "b")}), kT0 + 1));
  drain();
  ASSERT_EQ(emitted.size(), 2U);
  EXPECT_EQ(types(emitted[1]), (std::vector<std::int64_t>{4, 2}));
  EXPECT_EQ(forced("diff_failed"), 1);
}

// The trees and records of a pass are freed on the threads that ran it, and stay resident in their
// arenas unless handed back: wireframe mode releases them as screenshot mode does, at most once per
// interval of the clock and only while captures are processed.
TEST_F(WireframeProcessorTest, FreedMemoryIsReleasedAtMostOncePerIntervalWhileProcessing) {
  using namespace std::chrono_literals;
  std::int64_t time = kT0;
  for (int pass = 0; pass <= 100; ++pass) {  // 25 s at the 250 ms throttle window
    // The text alternates, so every pass has a change to process rather than a duplicate.
    processor.process(capture(screen(1, {label(2, "Tick " + std::to_string(pass % 2))}), time));
    // Draining before the clock moves makes each pass run at its own clock reading; otherwise
    // queued passes could all see a later time and the release count would vary.
    drain();
    clock->advance(250ms);
    time += 250;
  }
  EXPECT_EQ(releases, 2);
  clock->advance(std::chrono::minutes(5));  // idle: nothing processed, nothing released
  drain();
  EXPECT_EQ(releases, 2);
}

}  // namespace
}  // namespace vernalo

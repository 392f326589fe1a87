// Thinning of move samples per finger and the events the batcher makes of what is kept.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording/capture/VernaloTouchBatching.hpp"

namespace vernalo {
namespace {

using Phase = VernaloTouchSample::Phase;

// Sends touch samples through the keep rule and then the batcher, and compares the resulting
// events with expected JSON. The rule decides per finger which moves survive; the batcher holds
// those in one batch shared by the fingers, until a down, an up or a flush closes it. shape joins
// the two in the order they depend on, so a dropped move never reaches the batcher. A last test
// uses the batcher alone, for flushes and scroll events.
struct ShapingCase {
  const char* name;
  // Each sample is written as pointer, phase, x, y and time in milliseconds.
  std::vector<VernaloTouchSample> samples;
  // The events given, as JSON {"type", "timestamp", "data"} in order.
  const char* events;
};

// Applies the keep rule as the recorder keeps it (a down makes the pointer fresh, a kept move
// stamps it, an up forgets it), then hands what passes to the batcher.
json::Json shape(const std::vector<VernaloTouchSample>& samples) {
  // Rule and batcher live for one case, so no pointer or open batch carries over into the next.
  VernaloTouchKeepRule rule;
  VernaloTouchBatcher batcher;
  json::Json out = json::Json::array();
  for (const auto& sample : samples) {
    switch (sample.phase) {
      case Phase::down:
        // Makes the next move pass whatever its time: in the first case the move at 1000, the same
        // millisecond as the down, is kept.
        rule.noteDown(sample.pointer);
        break;
      case Phase::move:
        // Continues the loop over the samples, not just the switch, so the batcher does not see a
        // dropped move.
        if (!rule.wouldKeep(sample.pointer, sample.timestampMs)) continue;
        // Only a kept move restarts the 50 ms. After the one at 1000, those at 1030 and 1049 are
        // dropped without pushing the limit back, so 1050 passes.
        rule.noteKeptMove(sample.pointer, sample.timestampMs);
        break;
      case Phase::up:
        rule.noteUp(sample.pointer);
        break;
    }
    // One sample can give several events: a down or up that finds moves waiting first gives their
    // batch, then its own interaction. A kept move gives none yet.
    for (const auto& event : batcher.process(sample)) {
      out.push_back(
          json::Json{{"type", event.type}, {"timestamp", event.timestamp}, {"data", event.data}});
    }
  }
  return out;
}

class TouchShapingTest : public ::testing::TestWithParam<ShapingCase> {};

TEST_P(TouchShapingTest, KeepsOneMovePer50msPerFingerAndBatchesTheKeptOnes) {
  const auto& c = GetParam();
  EXPECT_EQ(shape(c.samples), json::Json::parse(c.events)) << c.name;
}

// A timeOffset is the move's time minus the event's: 1000 - 1120 = -120. With two pointers,
// pointer 2 keeps 40, drops 80 and keeps 90, while pointer 1 keeps 60 because its own last kept
// move was at 10. Their moves then share one event at 100. Pointer 4 has no down, and its first
// move is kept all the same. Rounding takes -2.5 to -3 and -0.5 to -1, but 2.49 to 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, TouchShapingTest,
    ::testing::Values(
        ShapingCase{"moves at 0, 30, 49, 50 and 99 ms after a down keep those at 0 and 50",
                    {{1, Phase::down, 5, 5, 1000},
                     {1, Phase::move, 10, 5, 1000},
                     {1, Phase::move, 20, 5, 1030},
                     {1, Phase::move, 30, 5, 1049},
                     {1, Phase::move, 40, 5, 1050},
                     {1, Phase::move, 50, 5, 1099},
                     {1, Phase::up, 60, 5, 1120}},
                    R"([
          {"type":3,"timestamp":1000,"data":{"source":2,"type":7,"id":0,"pointerType":2,"x":5,"y":5}},
          {"type":3,"timestamp":1120,"data":{"source":6,"positions":[
            {"x":10,"y":5,"id":0,"timeOffset":-120},{"x":40,"y":5,"id":0,"timeOffset":-70}]}},
          {"type":3,"timestamp":1120,"data":{"source":2,"type":9,"id":0,"pointerType":2,"x":60,"y":5}}
        ])"},
        ShapingCase{"two pointers thin independently",
                    {{1, Phase::down, 0, 0, 0},
                     {1, Phase::move, 1, 0, 10},
                     {2, Phase::down, 0, 0, 30},
                     {1, Phase::move, 2, 0, 40},
                     {2, Phase::move, 3, 0, 40},
                     {1, Phase::move, 4, 0, 60},
                     {2, Phase::move, 5, 0, 80},
                     {2, Phase::move, 6, 0, 90},
                     {2, Phase::up, 7, 0, 100}},
                    R"([
          {"type":3,"timestamp":0,"data":{"source":2,"type":7,"id":0,"pointerType":2,"x":0,"y":0}},
          {"type":3,"timestamp":30,"data":{"source":6,"positions":[
            {"x":1,"y":0,"id":0,"timeOffset":-20}]}},
          {"type":3,"timestamp":30,"data":{"source":2,"type":7,"id":0,"pointerType":2,"x":0,"y":0}},
          {"type":3,"timestamp":100,"data":{"source":6,"positions":[
            {"x":3,"y":0,"id":0,"timeOffset":-60},{"x":4,"y":0,"id":0,"timeOffset":-40},
            {"x":6,"y":0,"id":0,"timeOffset":-10}]}},
          {"type":3,"timestamp":100,"data":{"source":2,"type":9,"id":0,"pointerType":2,"x":7,"y":0}}
        ])"},
        ShapingCase{"three moves then a down: the moves' event, then the interaction, at the down",
                    {{4, Phase::move, 1, 1, 0},
                     {4, Phase::move, 2, 2, 50},
                     {4, Phase::move, 3, 3, 100},
                     {5, Phase::down, 9, 9, 120}},
                    R"([
          {"type":3,"timestamp":120,"data":{"source":6,"positions":[
            {"x":1,"y":1,"id":0,"timeOffset":-120},{"x":2,"y":2,"id":0,"timeOffset":-70},
            {"x":3,"y":3,"id":0,"timeOffset":-20}]}},
          {"type":3,"timestamp":120,"data":{"source":2,"type":7,"id":0,"pointerType":2,"x":9,"y":9}}
        ])"},
        ShapingCase{"positions round halves away from zero",
                    {{1, Phase::down, 10.5, -0.5, 7},
                     {1, Phase::move, 10.5, -0.5, 8},
                     {1, Phase::up, -2.5, 2.49, 9}},
                    R"([
          {"type":3,"timestamp":7,"data":{"source":2,"type":7,"id":0,"pointerType":2,"x":11,"y":-1}},
          {"type":3,"timestamp":9,"data":{"source":6,"positions":[
            {"x":11,"y":-1,"id":0,"timeOffset":-1}]}},
          {"type":3,"timestamp":9,"data":{"source":2,"type":9,"id":0,"pointerType":2,"x":-3,"y":2}}
        ])"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TouchBatcherTest, AFlushClosesTheBatchOnceAndAScrollIsOneEvent) {
  VernaloTouchBatcher batcher;
  // With no batch open, a flush gives no event, not an empty one.
  EXPECT_TRUE(batcher.flushEvents(5).empty());
  EXPECT_TRUE(batcher.process({3, Phase::move, 1, 2, 100}).empty());
  // The batch opens at the time of its first move and stays open until something closes it.
  EXPECT_EQ(batcher.batchOpenMs(), 100);
  EXPECT_EQ(batcher.flushEvents(600).size(), 1u);
  EXPECT_EQ(batcher.batchOpenMs(), std::nullopt);
  // The flush at 600 took the moves with it, so they cannot be reported twice.
  EXPECT_TRUE(batcher.flushEvents(700).empty());

  // The event is returned at once instead of joining a batch. Its offset is rounded like a touch
  // position: 0.5 becomes 1 and 1487.4 becomes 1487.
  const auto scroll = batcher.scrollSettled(0.5, 1487.4, 900);
  EXPECT_EQ(scroll.type, 3);
  EXPECT_EQ(scroll.timestamp, 900);
  EXPECT_EQ(scroll.data, json::Json::parse(R"({"source":3,"id":0,"x":1,"y":1487})"));
}

}  // namespace
}  // namespace vernalo

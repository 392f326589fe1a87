/*
 * Exercises the bounded state sample of the host port, which asks a state service for an encoder
 * and completes with the encoded string, or with none. The tests hold both ends: a hand-driven
 * service keeps the callback it was given until a test answers it, and a collector keeps each
 * completion, so a repeated one shows up as an extra value. Time moves only when a test advances
 * the manual clock, so the two-second bound is reached without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "recording/install/VernaloScreenRecordingHostPort.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using Port = VernaloScreenRecordingHostPort;

// A state service the test answers by hand: it keeps every callback it was given.
struct HandState {
  std::vector<std::function<void(Port::StateEncoder)>> pending;
  Port::StateService service() {
    // The service captures this object by pointer, so it must outlive every sample made from it.
    return [this](std::function<void(Port::StateEncoder)> answer) {
      pending.push_back(std::move(answer));
    };
  }
};

// Every completion of one sample call.
struct Completions {
  std::mutex mutex;
  std::vector<std::optional<std::string>> values;
  Port::SampleCompletion completion() {
    return [this](std::optional<std::string> data) {
      std::lock_guard guard(mutex);
      values.push_back(std::move(data));
    };
  }
};

class HostPortTest : public testing::ManualClockTest {};

TEST_F(HostPortTest, ASampleCompletesOnceWithTheEncodedSnapshot) {
  HandState state;
  Completions done;
  auto sample = Port::boundedSampleState(state.service());
  sample(done.completion());
  ASSERT_EQ(state.pending.size(), 1u);
  state.pending[0]([] { return std::string(R"({"battery":0.5})"); });
  // A second answer and the bound are both ignored.
  state.pending[0]([] { return std::string("{}"); });
  clock->advance(5s);
  ASSERT_EQ(done.values.size(), 1u);
  EXPECT_EQ(done.values[0], R"({"battery":0.5})");
  // An answered sample must also leave nothing scheduled on the clock.
  EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(HostPortTest, ASnapshotThatCannotBeEncodedCompletesWithNone) {
  struct Case {
    const char* name;
    Port::StateEncoder encoder;
  };
  const std::vector<Case> cases = {
      {"throws", []() -> std::string { throw std::runtime_error("invalid UTF-8"); }},
      {"no encoder", nullptr},
  };
  for (const auto& c : cases) {
    HandState state;
    Completions done;
    Port::boundedSampleState(state.service())(done.completion());
    state.pending.at(0)(c.encoder);
    // Going past the bound shows that a failed encoding has already used up the one completion.
    clock->advance(5s);
    ASSERT_EQ(done.values.size(), 1u) << c.name;
    EXPECT_EQ(done.values[0], std::nullopt) << c.name;
  }
}

// Mended fault: a state service that never answers would hold every record write waiting for its
// sample; the call completes with none at the bound instead.
TEST_F(HostPortTest, AServiceThatNeverAnswersCompletesWithNoneAfterTwoSeconds) {
  HandState state;
  Completions done;
  Port::boundedSampleState(state.service())(done.completion());
  // One millisecond short of the bound; the next step reaches exactly 2000 ms.
  clock->advance(1999ms);
  EXPECT_TRUE(done.values.empty());
  clock->advance(1ms);
  ASSERT_EQ(done.values.size(), 1u);
  EXPECT_EQ(done.values[0], std::nullopt);
  // A late answer changes nothing.
  state.pending.at(0)([] { return std::string("{}"); });
  EXPECT_EQ(done.values.size(), 1u);
}

TEST_F(HostPortTest, AServiceThatDropsItsCallbackStillCompletesAtTheBound) {
  Completions done;
  auto sample = Port::boundedSampleState([](std::function<void(Port::StateEncoder)>) {});
  sample(done.completion());
  // Both calls start at the same clock time, so one advance of 2 s ends both, each with its own
  // completion.
  sample(done.completion());
  clock->advance(2s);
  EXPECT_EQ(done.values, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

TEST_F(HostPortTest, AnAnswerGivenDuringTheAskCompletesAtOnce) {
  Completions done;
  // The service answers before the ask returns, so the value must arrive with no clock advance.
  auto sample = Port::boundedSampleState(
      [](std::function<void(Port::StateEncoder)> answer) { answer([] { return "{}"; }); });
  sample(done.completion());
  EXPECT_EQ(done.values, (std::vector<std::optional<std::string>>{"{}"}));
  EXPECT_EQ(clock->pendingCount(), 0u);
}

}  // namespace
}  // namespace vernalo

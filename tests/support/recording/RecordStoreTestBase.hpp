#pragma once
// The ground under the suites that make record stores (the store's own and the upload side's):
// everything that outlives the stores a test makes, declared first so that it is destroyed last,
// and the helpers both read the tree and move the clock with.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "recording/store/VernaloScreenRecordingRecordStore.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestSandbox.hpp"
#include "support/core/LoggerLevels.hpp"

namespace vernalo::testing {

class RecordStoreTestBase : public ::testing::Test {
 public:
  ScopedManualClock clock;
  TestSandbox sandbox;
  LoggerLevels levels{LogLevel::info};
  LogCapture log;
  VernaloUUIDv7 ids;
  VernaloRecordStoreRegistry registry{ids};
  VernaloScreenRecordingTelemetry telemetry;

  // The fixture's telemetry as stores and drains share it: the fixture owns it, and it outlives
  // every store and drain a test makes.
  std::shared_ptr<VernaloScreenRecordingTelemetry> sharedTelemetry() {
    return {std::shared_ptr<void>(), &telemetry};
  }

  // Set by a test that runs as another process over its parent's tree: the parent's root.
  std::filesystem::path sharedRoot;

  // The stores' root (the sandbox's Application Support, or `sharedRoot`) and their
  // "screenrecording" tree.
  std::filesystem::path root() const {
    return sharedRoot.empty() ? sandbox.root() / "Library" / "Application Support" : sharedRoot;
  }
  std::filesystem::path base() const { return root() / "screenrecording"; }

  // Sampling deadlines on the manual clock: they fire on the thread that advances it.
  VernaloStateSampleClock sampleClock() {
    auto manual = clock.get();
    return VernaloStateSampleClock{
        [manual] { return std::chrono::duration<double>(manual->uptime()).count(); },
        [manual](double delay, std::function<void()> fire) {
          manual->scheduleAfter(std::chrono::duration_cast<platform::Clock::Duration>(
                                    std::chrono::duration<double>(delay)),
                                std::move(fire));
        }};
  }

  void advance(double seconds) {
    clock->advance(std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(seconds)));
  }

  // Records dropped for `reason` ("age_cap", "unreadable", …) so far.
  std::int64_t dropped(const std::string& reason) {
    return telemetry.counter(VernaloScreenRecordingTelemetry::Metric::recordsDropped,
                             {{"reason", reason}});
  }
};

}  // namespace vernalo::testing

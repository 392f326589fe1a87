#pragma once
// A recording integration over a test sandbox for the install factory's and the integration's
// suites: the shared host rig (the root's recording parts, a host port of fakes the test sets, the
// main thread started) over the sandbox's Application Support folder, with the log captured.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/common/LogCapture.hpp"
#include "support/common/TestSandbox.hpp"
#include "support/core/LoggerLevels.hpp"
#include "support/recording_install/RecordingHostRig.hpp"

namespace vernalo::testing {

namespace fs = std::filesystem;

inline const VernaloLane kCurrentLane{"https://current.example.com", "key-c"};
inline const VernaloLane kOldLaneA{"https://a.example.com", "key-a"};
inline const VernaloLane kOldLaneB{"https://b.example.com", "key-b"};

// The sandbox comes first, so that it is made before the rig and removed after it.
struct SandboxFirst {
  TestSandbox sandbox;
};

class IntegrationRig : public ::testing::Test, public SandboxFirst, public RecordingHostRig {
 public:
  IntegrationRig()
      : RecordingHostRig(SandboxFirst::sandbox.root() / "Library" / "Application Support") {
    lane = kCurrentLane;
  }

  LoggerLevels levels{LogLevel::info};
  LogCapture log;

  fs::path root() const { return recordRoot(); }

  void TearDown() override { EXPECT_TRUE(shutDown()) << "a record store outlived its test's stop"; }
};

}  // namespace vernalo::testing

#pragma once
// A recording integration over a test sandbox for the install factory's and the integration's
// suites: the root's recording utilities made here, a host port of fakes the test sets (cached
// settings, stored session id, lanes, epoch, stop window, offline state), a notification centre of
// its own, and the main thread started once. Installs and stops run on the main thread, as the
// SDK's start and stop run them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/runtime/MethodHooks.hpp"
#include "platform/ui/Application.hpp"
#include "recording/install/VernaloScreenRecordingInstallFactory.hpp"
#include "recording/install/VernaloScreenRecordingIntegration.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/TestSandbox.hpp"
#include "support/core/LoggerLevels.hpp"

namespace vernalo::testing {

namespace fs = std::filesystem;

inline const VernaloLane kCurrentLane{"https://current.example.com", "key-c"};
inline const VernaloLane kOldLaneA{"https://a.example.com", "key-a"};
inline const VernaloLane kOldLaneB{"https://b.example.com", "key-b"};

class IntegrationRig : public ::testing::Test {
 public:
  static void SetUpTestSuite() { platform::MainLoop::startThread(); }

  TestSandbox sandbox;
  LoggerLevels levels{LogLevel::info};
  LogCapture log;
  platform::NotificationCenter center;
  VernaloScreenRecordingSwizzler hooks{platform::MethodHooks::shared()};
  VernaloPublisherSlots slots;
  VernaloWindowRegistry windows;
  VernaloUUIDv7 ids;
  VernaloOSSignposter signposts;
  VernaloScreenRecordingProcessingQueue processing;
  VernaloRecordStoreRegistry storeRegistry{ids};
  VernaloRecordingsInFlight inFlight;

  // What the host port's fakes answer; change under `mutex`.
  std::mutex mutex;
  std::optional<SdkSettings> cached;
  bool cacheFails = false;
  std::optional<std::string> storedSessionId;
  std::optional<VernaloLane> lane = kCurrentLane;
  std::vector<VernaloLaneRecord> oldLanes;
  std::uint64_t epoch = 0;
  std::optional<std::uint64_t> stopWindow;
  bool offline = false;

  fs::path root() const { return sandbox.root() / "Library" / "Application Support"; }

  VernaloScreenRecordingHostPort port() {
    VernaloScreenRecordingHostPort p;
    p.cachedSettings = [this]() -> std::expected<std::optional<SdkSettings>, json::DecodeError> {
      std::lock_guard guard(mutex);
      if (cacheFails) return std::unexpected(json::DecodeError{"settings", "key missing"});
      return cached;
    };
    p.persistedHostSessionId = [this] {
      std::lock_guard guard(mutex);
      return storedSessionId;
    };
    p.currentLane = [this] {
      std::lock_guard guard(mutex);
      return lane;
    };
    p.oldLanes = [this] {
      std::lock_guard guard(mutex);
      return oldLanes;
    };
    p.sendEpoch = [this] {
      std::lock_guard guard(mutex);
      return epoch;
    };
    p.isOffline = [this] {
      std::lock_guard guard(mutex);
      return offline;
    };
    p.isMetered = [] { return std::optional<bool>(false); };
    p.stopWindowIsOpen = [this](std::uint64_t stop) {
      std::lock_guard guard(mutex);
      return stopWindow && *stopWindow == stop;
    };
    p.stops = [] { return std::uint64_t{0}; };
    p.applyResponse = [](const std::string&) {};
    p.baseTransport = [](const std::optional<VernaloLane>&) {
      return std::shared_ptr<TransportProtocol>();
    };
    p.batchingEnabled = [] { return true; };
    p.sampleState = [](VernaloScreenRecordingHostPort::SampleCompletion done) {
      done(std::string(R"({"id":"s1","timestamp":1000,"sessionId":"x"})"));
    };
    return p;
  }

  VernaloRecordingUtilities utilities() {
    VernaloPlatformShotsUploader::Port uploaderPort;
    uploaderPort.interceptors = [] { return std::vector<std::shared_ptr<Interceptor>>{}; };
    uploaderPort.currentLaneId = [] { return std::optional<std::string>(); };
    return VernaloRecordingUtilities{hooks,
                                     slots,
                                     windows,
                                     ids,
                                     signposts,
                                     processing,
                                     storeRegistry,
                                     inFlight,
                                     center,
                                     platform::Application::shared(),
                                     std::move(uploaderPort),
                                     root()};
  }

  // Runs `work` on the main thread and waits for it.
  template <class F>
  static auto onMain(F&& work) {
    return platform::DispatchQueue::main().sync(std::forward<F>(work));
  }
  // Lets every block queued on the main queue so far run.
  static void settleMain() {
    onMain([] {});
  }

  std::shared_ptr<VernaloScreenRecordingIntegration> integration;

  std::shared_ptr<VernaloScreenRecordingIntegration> makeIntegration() {
    integration = VernaloScreenRecordingIntegration::create(port(), utilities());
    return integration;
  }

  // Stops the live install on the main thread and waits until the work it left on the main,
  // processing and store queues has run.
  void stopAndSettle() {
    auto last = integration->live();
    onMain([this] { integration->stopAndUninstall(); });
    settleMain();
    processing.queue()->sync([] {});
    if (last) {
      last->store().io().sync([] {});
      last->store().io().sync([] {});
    }
  }

  void TearDown() override {
    if (integration) {
      stopAndSettle();
      integration.reset();
    }
  }
};

}  // namespace vernalo::testing

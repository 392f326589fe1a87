#pragma once
// A recording integration over fakes of its host, as the composition root wires one, for the
// suites and the benchmarks of the recording install: the root's recording parts (which in the SDK
// live for the process), a host port whose answers the owner sets (cached settings, stored session
// id, lanes, epoch, stop window, offline state, transport, batching), and the main thread started.
// Installs and stops run on the main thread, as the SDK's start and stop run them.
//
// Lifetime: a record store's queue works with the store registry it was given. In the SDK the
// registry is the root's and outlives every store; here it goes with the rig, so `shutDown()` (run
// by the destructor at the latest) stops the integration and waits until no store made over this
// rig's record folder is left before anything it refers to is destroyed.
//
// Threads: the fakes may be read from any thread (under `mutex`); everything else on the owner's
// thread, never the main thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/SdkSettings.hpp"
#include "pipeline/Transport.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/runtime/MethodHooks.hpp"
#include "platform/ui/Application.hpp"
#include "recording/install/VernaloScreenRecordingInstallFactory.hpp"
#include "recording/install/VernaloScreenRecordingIntegration.hpp"

namespace vernalo::testing {

// What the host port's fakes answer; the owner changes them under `mutex`.
struct HostPortFakes {
  std::mutex mutex;
  std::optional<SdkSettings> cached;
  bool cacheFails = false;  // the stored settings cannot be decoded
  std::optional<std::string> storedSessionId;
  std::optional<VernaloLane> lane;
  std::vector<VernaloLaneRecord> oldLanes;
  std::uint64_t epoch = 0;
  std::optional<std::uint64_t> stopWindow;
  bool offline = false;
  bool batching = true;
  // The base transport of every lane; none unless set.
  std::shared_ptr<TransportProtocol> transport;
  // The host state every sample answers with.
  std::string sampledState = R"({"id":"s1","timestamp":1000,"sessionId":"x"})";

  // A host port over these fakes; it refers to this object, which must outlive whatever holds it.
  VernaloScreenRecordingHostPort port() {
    // A closure answering a copy of one fake, read under the lock.
    auto read = [this](auto member) {
      return [this, member] {
        std::lock_guard guard(mutex);
        return this->*member;
      };
    };
    VernaloScreenRecordingHostPort p;
    p.cachedSettings = [this]() -> std::expected<std::optional<SdkSettings>, json::DecodeError> {
      std::lock_guard guard(mutex);
      if (cacheFails) return std::unexpected(json::DecodeError{"settings", "key missing"});
      return cached;
    };
    p.persistedHostSessionId = read(&HostPortFakes::storedSessionId);
    p.currentLane = read(&HostPortFakes::lane);
    p.oldLanes = read(&HostPortFakes::oldLanes);
    p.sendEpoch = read(&HostPortFakes::epoch);
    p.isOffline = read(&HostPortFakes::offline);
    p.isMetered = [] { return std::optional<bool>(false); };
    p.stopWindowIsOpen = [this](std::uint64_t stop) {
      std::lock_guard guard(mutex);
      return stopWindow && *stopWindow == stop;
    };
    p.stops = [] { return std::uint64_t{0}; };
    p.applyResponse = [](const std::string&) {};
    p.baseTransport = [this](const std::optional<VernaloLane>&) {
      std::lock_guard guard(mutex);
      return transport;
    };
    p.batchingEnabled = read(&HostPortFakes::batching);
    p.sampleState = [this](VernaloScreenRecordingHostPort::SampleCompletion done) {
      std::string state;
      {
        std::lock_guard guard(mutex);
        state = sampledState;
      }
      done(std::move(state));
    };
    return p;
  }
};

class RecordingHostRig : public HostPortFakes {
 public:
  // `recordRoot`: where the record folder "screenrecording" goes.
  explicit RecordingHostRig(std::filesystem::path recordRoot) : recordRoot_(std::move(recordRoot)) {
    platform::MainLoop::startThread();
  }
  ~RecordingHostRig() { (void)shutDown(); }
  RecordingHostRig(const RecordingHostRig&) = delete;
  RecordingHostRig& operator=(const RecordingHostRig&) = delete;

  // The root's recording parts.
  platform::NotificationCenter center;
  VernaloScreenRecordingSwizzler hooks{platform::MethodHooks::shared()};
  VernaloPublisherSlots slots;
  VernaloWindowRegistry windows;
  VernaloUUIDv7 ids;
  VernaloOSSignposter signposts;
  VernaloScreenRecordingProcessingQueue processing;
  VernaloRecordStoreRegistry storeRegistry{ids};
  VernaloRecordingsInFlight inFlight;

  std::shared_ptr<VernaloScreenRecordingIntegration> integration;

  const std::filesystem::path& recordRoot() const { return recordRoot_; }

  // The recording utilities the root hands an integration or a factory.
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
                                     recordRoot_};
  }

  std::shared_ptr<VernaloScreenRecordingIntegration> makeIntegration() {
    integration = VernaloScreenRecordingIntegration::create(port(), utilities());
    return integration;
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

  // Lets the work queued so far on the main queue, the processing queue, the queue of every store
  // over the record folder and the global queues the drains and sample timers use run, `rounds`
  // times over (each may queue work on the others), then the main queue once more.
  void settle(int rounds = 2) {
    for (int round = 0; round < rounds; ++round) {
      settleMain();
      processing.queue()->sync([] {});
      for (const auto& store : storeRegistry.storesOver(storeBase(), nullptr)) {
        store->io().sync([] {});
      }
      for (auto qos : {platform::Qos::utility, platform::Qos::defaultQos}) {
        platform::DispatchQueue::global(qos).syncBarrier([] {});
      }
    }
    settleMain();
  }

  // Stops the live install on the main thread and lets the work it left run.
  void stopAndSettle() {
    if (!integration) return;
    onMain([this] { integration->stopAndUninstall(); });
    settle();
  }

  // Stops the integration, drops it, and waits until no store over the record folder is left
  // (each store's last queued work has run). False when one is still held after many rounds.
  // Idempotent.
  bool shutDown() {
    stopAndSettle();
    integration.reset();
    for (int round = 0; round < kShutDownRounds; ++round) {
      settle(1);
      // Both registry locks, in their order: every access a store's queue made under them
      // happens before the registry is destroyed.
      std::lock_guard sweep(storeRegistry.bufferSweepLock());
      if (storeRegistry.storesOver(storeBase(), nullptr).empty()) return true;
    }
    return false;
  }

 private:
  static constexpr int kShutDownRounds = 200;

  std::filesystem::path storeBase() const { return recordRoot_ / "screenrecording"; }

  std::filesystem::path recordRoot_;
};

}  // namespace vernalo::testing

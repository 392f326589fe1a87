#pragma once
// A whole recording install as the composition root wires one, for the benchmarks of the install:
// the root's recording utilities, a host port whose lane, session id and settings are fixed here,
// and a transport that answers every upload 200 "{}" on a background queue (counted). The cached
// settings choose the mode the install starts in; `openUpload()` hands the install an answer, as
// the start's answer would. A main loop runs on its own thread; installs and stops run there.

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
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

namespace vernalo::bench {

// Answers every request 200 "{}" on a background queue, as a collection service that takes
// everything would.
class AcceptingTransport final : public TransportProtocol {
 public:
  void send(platform::UrlRequest request, TransportCallbacks callbacks) override {
    ++requests_;
    bytes_ += static_cast<std::int64_t>(request.body() ? request.body()->size() : 0);
    platform::DispatchQueue::global().async([url = request.url(),
                                             callbacks = std::move(callbacks)] {
      callbacks.deliver(TransportAnswer{"{}", platform::HttpUrlResponse(url, 200, "HTTP/1.1", {})});
    });
  }
  std::int64_t requests() const { return requests_.load(); }
  std::int64_t bytes() const { return bytes_.load(); }

 private:
  std::atomic<std::int64_t> requests_{0};
  std::atomic<std::int64_t> bytes_{0};
};

class RecordingRig {
 public:
  // Runs `work` on the main thread and waits for it.
  template <class F>
  static auto onMain(F&& work) {
    return platform::DispatchQueue::main().sync(std::forward<F>(work));
  }

  // `mode`: "screenshot" or "wireframe", the mode of the cached settings.
  explicit RecordingRig(const std::string& mode)
      : root_(std::filesystem::temp_directory_path() /
              ("vernalo-bench-recording-" + std::to_string(::getpid()))) {
    platform::MainLoop::startThread();
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    settings_ = json::Json::object();
    settings_["mode"] = mode;
    integration_ = VernaloScreenRecordingIntegration::create(port(), utilities());
  }
  ~RecordingRig() {
    if (integration_) {
      // The store's close runs on its own queue after the stop and reads the root's registry,
      // which goes with this rig: wait for it.
      const auto last = integration_->live();
      onMain([this] { integration_->stopAndUninstall(); });
      settle();
      if (last) {
        last->store().io().sync([] {});
        last->store().io().sync([] {});
      }
      integration_.reset();
      settle();
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  RecordingRig(const RecordingRig&) = delete;
  RecordingRig& operator=(const RecordingRig&) = delete;

  // Builds and activates the install on the main thread.
  void install() {
    onMain([this] { integration_->install(); });
  }
  // The answer of the start: recording settings in the cached mode, upload open.
  void openUpload() {
    integration_->noteConfigResponseArrived(VernaloScreenRecordingSettings::decode(settings_), 0);
  }
  // Lets the work queued on the main, processing and store queues so far run (twice over, as each
  // may queue work on the others).
  void settle() {
    for (int round = 0; round < 2; ++round) {
      onMain([] {});
      processing_.queue()->sync([] {});
      if (auto live = integration_ ? integration_->live() : nullptr) live->store().io().sync([] {});
      for (auto qos : {platform::Qos::utility, platform::Qos::defaultQos}) {
        platform::DispatchQueue::global(qos).syncBarrier([] {});
      }
    }
    onMain([] {});
  }

  const std::shared_ptr<VernaloScreenRecordingIntegration>& integration() const {
    return integration_;
  }
  std::shared_ptr<VernaloScreenRecordingInstall> live() const { return integration_->live(); }
  const AcceptingTransport& transport() const { return *transport_; }

 private:
  VernaloScreenRecordingHostPort port() {
    VernaloScreenRecordingHostPort p;
    p.cachedSettings = [this]() -> std::expected<std::optional<SdkSettings>, json::DecodeError> {
      SdkSettings settings;
      settings.screenRecording = settings_;
      return settings;
    };
    p.persistedHostSessionId = [] { return std::optional<std::string>("bench-session"); };
    p.currentLane = [] {
      return std::optional<VernaloLane>(VernaloLane{"https://bench.example.com", "bench-key"});
    };
    p.oldLanes = [] { return std::vector<VernaloLaneRecord>{}; };
    p.sendEpoch = [] { return std::uint64_t{0}; };
    p.isOffline = [] { return false; };
    p.isMetered = [] { return std::optional<bool>(false); };
    p.stopWindowIsOpen = [](std::uint64_t) { return false; };
    p.stops = [] { return std::uint64_t{0}; };
    p.applyResponse = [](const std::string&) {};
    p.baseTransport = [transport = transport_](const std::optional<VernaloLane>&) {
      return std::shared_ptr<TransportProtocol>(transport);
    };
    // Direct uploads: each answer is the service's whole acknowledgement.
    p.batchingEnabled = [] { return false; };
    p.sampleState = [](VernaloScreenRecordingHostPort::SampleCompletion done) {
      done(std::string(R"({"id":"s1","timestamp":1000,"sessionId":"bench-session"})"));
    };
    return p;
  }

  VernaloRecordingUtilities utilities() {
    VernaloPlatformShotsUploader::Port uploaderPort;
    uploaderPort.interceptors = [] { return std::vector<std::shared_ptr<Interceptor>>{}; };
    uploaderPort.currentLaneId = [] { return std::optional<std::string>(); };
    return VernaloRecordingUtilities{hooks_,
                                     slots_,
                                     windows_,
                                     ids_,
                                     signposts_,
                                     processing_,
                                     storeRegistry_,
                                     inFlight_,
                                     center_,
                                     platform::Application::shared(),
                                     std::move(uploaderPort),
                                     root_};
  }

  std::filesystem::path root_;
  json::Json settings_;
  std::shared_ptr<AcceptingTransport> transport_ = std::make_shared<AcceptingTransport>();
  platform::NotificationCenter center_;
  VernaloScreenRecordingSwizzler hooks_{platform::MethodHooks::shared()};
  VernaloPublisherSlots slots_;
  VernaloWindowRegistry windows_;
  VernaloUUIDv7 ids_;
  VernaloOSSignposter signposts_;
  VernaloScreenRecordingProcessingQueue processing_;
  VernaloRecordStoreRegistry storeRegistry_{ids_};
  VernaloRecordingsInFlight inFlight_;
  std::shared_ptr<VernaloScreenRecordingIntegration> integration_;
};

}  // namespace vernalo::bench

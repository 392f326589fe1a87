#pragma once
// A whole recording install as the composition root wires one, for the benchmarks of the install:
// the shared host rig (the root's recording parts, a host port of fakes) with the lane, session id
// and settings fixed here, and a transport that answers every upload 200 "{}" on a background queue
// (counted). The cached settings choose the mode the install starts in; `openUpload()` hands the
// install an answer, as the start's answer would. A main loop runs on its own thread; installs and
// stops run there.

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
#include "recording/install/VernaloScreenRecordingIntegration.hpp"
#include "support/recording_install/RecordingHostRig.hpp"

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
    return testing::RecordingHostRig::onMain(std::forward<F>(work));
  }

  // `mode`: "screenshot" or "wireframe", the mode of the cached settings.
  explicit RecordingRig(const std::string& mode)
      : root_(std::filesystem::temp_directory_path() /
              ("vernalo-bench-recording-" + std::to_string(::getpid()))),
        host_(prepared(root_)) {
    settings_ = json::Json::object();
    settings_["mode"] = mode;
    SdkSettings cached;
    cached.screenRecording = settings_;
    {
      std::lock_guard guard(host_.mutex);
      host_.cached = cached;
      host_.storedSessionId = "bench-session";
      host_.lane = VernaloLane{"https://bench.example.com", "bench-key"};
      host_.transport = transport_;
      // Direct uploads: each answer is the service's whole acknowledgement.
      host_.batching = false;
      host_.sampledState = R"({"id":"s1","timestamp":1000,"sessionId":"bench-session"})";
    }
    host_.makeIntegration();
  }
  ~RecordingRig() {
    (void)host_.shutDown();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  RecordingRig(const RecordingRig&) = delete;
  RecordingRig& operator=(const RecordingRig&) = delete;

  // Builds and activates the install on the main thread.
  void install() {
    onMain([this] { host_.integration->install(); });
  }
  // The answer of the start: recording settings in the cached mode, upload open.
  void openUpload() {
    host_.integration->noteConfigResponseArrived(VernaloScreenRecordingSettings::decode(settings_),
                                                 0);
  }
  // Lets the work queued on the main, processing, store and global queues so far run (twice over,
  // as each may queue work on the others).
  void settle() { host_.settle(); }

  const std::shared_ptr<VernaloScreenRecordingIntegration>& integration() const {
    return host_.integration;
  }
  std::shared_ptr<VernaloScreenRecordingInstall> live() const { return host_.integration->live(); }
  const AcceptingTransport& transport() const { return *transport_; }

 private:
  // `root` made empty; returned for the host rig's record folder.
  static std::filesystem::path prepared(const std::filesystem::path& root) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    return root;
  }

  std::filesystem::path root_;
  json::Json settings_;
  std::shared_ptr<AcceptingTransport> transport_ = std::make_shared<AcceptingTransport>();
  testing::RecordingHostRig host_;
};

}  // namespace vernalo::bench

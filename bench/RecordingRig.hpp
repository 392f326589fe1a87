#pragma once
// A whole recording install as the composition root wires one, for the benchmarks of the install:
// the shared host rig (the root's recording parts, a host port of fakes) with the lane, session id
// and settings fixed here, and a transport that answers every upload 200 "{}" on a background queue
// (counted). The cached settings choose the mode the install starts in; `openUpload()` hands the
// install an answer, as the start's answer would. A main loop runs on its own thread; installs and
// stops run there.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/SdkSettings.hpp"
#include "core/storage/Storage.hpp"
#include "pipeline/Transport.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/QueuePool.hpp"
#include "recording/install/VernaloScreenRecordingIntegration.hpp"
#include "support/common/TestSandbox.hpp"
#include "support/recording_install/RecordingHostRig.hpp"

namespace vernalo::bench {

// Answers every request 200 "{}", as a collection service that takes everything would, on the
// utility queue where the SDK's own network answers continue (a queue of another class would
// start pool threads the SDK alone never starts, and their memory would count as the SDK's).
class AcceptingTransport final : public TransportProtocol {
 public:
  void send(platform::UrlRequest request, TransportCallbacks callbacks) override {
    ++requests_;
    bytes_ += static_cast<std::int64_t>(request.body() ? request.body()->size() : 0);
    platform::DispatchQueue::global(platform::Qos::utility)
        .async([url = request.url(), callbacks = std::move(callbacks)] {
          callbacks.deliver(
              TransportAnswer{"{}", platform::HttpUrlResponse(url, 200, "HTTP/1.1", {})});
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

  // `mode`: "screenshot" or "wireframe", the label records carry; the cached settings spell the
  // same mode as the service does ("Screenshot", "Wireframe").
  explicit RecordingRig(const std::string& mode)
      : host_(sandbox_.root() / "Library" / "Application Support") {
    settings_ = json::Json::object();
    settings_["mode"] = mode == "wireframe" ? "Wireframe" : "Screenshot";
    SdkSettings cached;
    cached.screenRecording = settings_;
    {
      std::lock_guard guard(host_.mutex);
      host_.cached = cached;
      host_.storedSessionId = std::string(kSessionId);
      host_.lane = VernaloLane{kEndpoint, "bench-key"};
      host_.transport = transport_;
      // Direct uploads: each answer is the service's whole acknowledgement.
      host_.batching = false;
      host_.sampledState =
          std::string(R"({"id":"s1","timestamp":1000,"sessionId":")") + kSessionId + "\"}";
    }
    // The current lane's uploads go to the stored API base URL, which the start stores.
    Storage::set(StorageKey::apiBaseUrl, std::string(kEndpoint));
    host_.makeIntegration();
  }
  ~RecordingRig() { (void)host_.shutDown(); }
  RecordingRig(const RecordingRig&) = delete;
  RecordingRig& operator=(const RecordingRig&) = delete;

  // Builds and activates the install on the main thread.
  void install() {
    onMain([this] { host_.integration->install(); });
  }
  // The answer of the start: recording settings in the cached mode, upload open, and the session
  // id the start stores. Until that first write of the run the stored id is only inherited and the
  // store holds every record back from its queue, so nothing would be sent.
  void openUpload() {
    host_.integration->noteConfigResponseArrived(VernaloScreenRecordingSettings::decode(settings_),
                                                 0);
    host_.integration->noteHostSessionIdWrite(std::string(kSessionId));
  }
  // Lets the work queued on the main, processing, store and global queues so far run (twice over,
  // as each may queue work on the others).
  void settle() { host_.settle(); }
  // settle(), and also until every serial queue's work has run (the serial queues' pool all idle,
  // for at most a second): the upload and touch queues' included, which settle() does not wait
  // for. A benchmark that packs minutes of recording into seconds needs it to keep the real pace's
  // order: a pass's upload (about a millisecond) ends long before the next pass a second later,
  // where packed steps would run it beside the next pass's work and start pool threads that the
  // real pace never needs.
  void settleEverything() {
    settle();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
      const auto counts = platform::detail::QueuePool::shared()->counts();
      if (counts.waiting == counts.threads || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::yield();
    }
    settle();
  }

  const std::shared_ptr<VernaloScreenRecordingIntegration>& integration() const {
    return host_.integration;
  }
  std::shared_ptr<VernaloScreenRecordingInstall> live() const { return host_.integration->live(); }
  const AcceptingTransport& transport() const { return *transport_; }

 private:
  static constexpr const char* kSessionId = "bench-session";
  static constexpr const char* kEndpoint = "https://bench.example.com";

  testing::TestSandbox sandbox_;  // the record folder and the stored values; removed last
  json::Json settings_;
  std::shared_ptr<AcceptingTransport> transport_ = std::make_shared<AcceptingTransport>();
  testing::RecordingHostRig host_;
};

}  // namespace vernalo::bench

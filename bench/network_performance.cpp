// Host requests per second through a wrapped URL session (made through the factory once the
// monitor's exchanges are in force) against a lean server on loopback reached as "localhost",
// monitoring on beside monitoring off in the same run: the ratio is what measuring costs the host's
// own requests (the tracking decision with its stored-URL read, the record, the wrapped completion
// and the hand-over of the report). Reports go to an API client whose transport answers at once,
// so the collection service's network time is not counted.

#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>

#include "Interleaved.hpp"
#include "LeanHttpServer.hpp"

#include "api/SdkSettings.hpp"
#include "appstate/StateDiscoveryService.hpp"
#include "client/APIClient.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "events/storage/BatchStorage.hpp"
#include "monitors/netperf/HostAppFakes.hpp"
#include "monitors/netperf/NetworkPerformanceMonitor.hpp"
#include "pipeline/Transport.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/net/UrlSession.hpp"
#include "support/common/TestSandbox.hpp"

namespace {

using namespace vernalo;
using testing::ActiveApp;
using testing::AlwaysOnline;

// Answers every report at once with an empty common answer.
class InstantTransport final : public TransportProtocol {
 public:
  void send(platform::UrlRequest request, TransportCallbacks callbacks) override {
    callbacks.deliver(TransportAnswer{"{}", platform::HttpUrlResponse(request.url(), 200)});
  }
};

// The process as a host app with monitoring allowed: a sandbox, a stored API base URL on another
// host, enabling settings, an open session and the exchanges in force.
struct MonitoredProcess {
  MonitoredProcess() {
    platform::MainLoop::startThread();
    Storage::set(StorageKey::apiBaseUrl, std::string("http://127.0.0.1:9"));
    SdkSettings settings;
    settings.performanceSettings.enabled = true;
    Storage::set(StorageKey::lastKnownSdkSettings, settings);
    KeychainWrapper::shared().set(kAccessTokenItem, "tok-bench");
    gate->settle(true, true);
    TokenAwareAPIClient::Environment environment;
    environment.offline = &offline;
    environment.gate = gate;
    environment.center = &center;
    environment.app = std::make_shared<ActiveApp>();
    environment.storage = &storage;
    environment.transport = std::make_shared<InstantTransport>();
    monitor().metricsCollector().setClient(
        std::make_shared<APIClient>(TokenAwareAPIClient::create(environment)),
        StateDiscoveryService::create());
    monitor().start();
    session = platform::UrlSession::make();
  }
  // The monitor of this process: the process's exchanges report to the monitor that first put them
  // in force.
  static NetworkPerformanceMonitor& monitor() {
    static auto* const process = new std::shared_ptr(NetworkPerformanceMonitor::create());
    return **process;
  }

  testing::TestSandbox sandbox;
  AlwaysOnline offline;
  platform::NotificationCenter center;
  std::shared_ptr<VernaloSessionGate> gate = VernaloSessionGate::create();
  BatchStorageRouter storage;
  std::shared_ptr<platform::UrlSession> session;
};

MonitoredProcess& process() {
  static auto* made = new MonitoredProcess();
  return *made;
}

vernalo::bench::LeanHttpServer& server() {
  static auto* made = new vernalo::bench::LeanHttpServer();
  return *made;
}

bool get(platform::UrlSession& session, const platform::UrlRequest& request) {
  std::promise<bool> done;
  session
      .dataTask(request,
                [&done](platform::DataTaskOutcome outcome) {
                  done.set_value(outcome && outcome->response.statusCode() == 200);
                })
      ->resume();
  return done.get_future().get();
}

// Hot: monitoring on; reference: the same wrapped session with monitoring off.
void BM_HostGetMonitoredBesideUnmonitored(benchmark::State& state) {
  auto& host = process();
  auto url = server().url("/items");
  url.replace(url.find("127.0.0.1"), 9, "localhost");
  const platform::UrlRequest request(*platform::Url::parse(url));
  bool ok = true;
  vernalo::bench::interleaved(
      state, 50,
      [&] {
        MonitoredProcess::monitor().setEnabled(true);
        ok = get(*host.session, request) && ok;
      },
      [&] {
        MonitoredProcess::monitor().setEnabled(false);
        ok = get(*host.session, request) && ok;
      });
  if (!ok) state.SkipWithError("a request failed");
  state.counters["requests_per_s_on"] =
      state.counters["hot_us"] > 0 ? 1e6 / state.counters["hot_us"] : 0;
  state.counters["requests_per_s_off"] =
      state.counters["reference_us"] > 0 ? 1e6 / state.counters["reference_us"] : 0;
}
BENCHMARK(BM_HostGetMonitoredBesideUnmonitored)->UseRealTime()->MinTime(3.0);

}  // namespace

// consumer <API base URL> <app folder>: starts the SDK, logs one event and stops; the stop's flush
// delivers the event (an upload asked just before the stop could hold it in flight while the stop
// parks that upload's request, leaving the event queued for the next start).
// Exits 0 when the start succeeded and the stop completed; prints one line per step.

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include <vernalo/VernaloSDK.hpp>

int main(int argc, char** argv) {
  using namespace vernalo;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <API base URL> <app folder>\n", argv[0]);
    return 2;
  }
  VernaloHost::setSandboxRoot(argv[2]);
  VernaloHost::setFrameworkInfo({});
  VernaloHost::setNetworkPath(true, VernaloHost::NetworkInterface::wiredEthernet, false);
  VernaloHost::startMainThread();

  std::promise<SdkStartState> started;
  // The SDK's first use and its start on the main thread, as the README shows; elsewhere they
  // would log an error.
  const SdkConfiguration config("consumer-key", std::string(argv[1]), std::nullopt, std::nullopt,
                                LogLevel::warning);
  VernaloHost::onMainThread([&] {
    Vernalo::shared().start(config, std::nullopt,
                            [&](SdkStartState state) { started.set_value(state); });
  });
  auto start = started.get_future();
  if (start.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return 3;
  const SdkStartState state = start.get();
  std::printf("consumer: start %s\n", description(state));
  if (state != SdkStartState::success) return 4;

  // From here on, from any thread.
  auto& sdk = Vernalo::shared();
  std::promise<bool> taken;
  sdk.logEvent("consumer_event", {{"answer", std::make_shared<LongValue>(42)}},
               [&](const std::optional<APIError>& error) { taken.set_value(!error); });
  auto logged = taken.get_future();
  if (logged.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return 5;
  std::printf("consumer: event %s\n", logged.get() ? "taken" : "refused");

  std::promise<void> stopped;
  sdk.stop([&] { stopped.set_value(); });
  if (stopped.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return 6;
  }
  std::printf("consumer: stopped\n");
  VernaloHost::stopMainLoop();
  return 0;
}

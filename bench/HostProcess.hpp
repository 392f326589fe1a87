#pragma once
// The host app of an end-to-end benchmark's child process, on the public API alone: its sandbox
// and log under one folder, the main thread, a start made on the main thread as a host makes it.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <vernalo/VernaloSDK.hpp>

namespace vernalo::bench {

// Sets this process up as the SDK's host: the sandbox under root/"app", the SDK's log (stderr)
// appended to root/"sdk.log", a wired network path, the main thread started. Answers the
// configuration of a start against `baseUrl`. Once per process, before anything else of the SDK.
inline SdkConfiguration hostUnder(const std::filesystem::path& root, const std::string& baseUrl,
                                  LogLevel level) {
  const int log =
      ::open((root / "sdk.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log >= 0) ::dup2(log, STDERR_FILENO);
  VernaloHost::setSandboxRoot((root / "app").string());
  VernaloHost::setFrameworkInfo({});
  VernaloHost::setNetworkPath(true, VernaloHost::NetworkInterface::wiredEthernet, false);
  VernaloHost::startMainThread();
  return SdkConfiguration("bench-key", baseUrl, std::nullopt, std::nullopt, level);
}

// Starts the SDK on the main thread; `completion` runs there too. `begin`, when given, receives
// the moment just before start() was called. The answer is how long start() took to return to
// the main thread (milliseconds).
inline std::future<double> startOnMainThread(
    const SdkConfiguration& configuration, const Vernalo::StartCompletion& completion,
    const std::shared_ptr<std::chrono::steady_clock::time_point>& begin = nullptr) {
  auto returned = std::make_shared<std::promise<double>>();
  VernaloHost::onMainThread([configuration, completion, returned, begin] {
    const auto at = std::chrono::steady_clock::now();
    if (begin) *begin = at;
    Vernalo::shared().start(configuration, std::nullopt, completion);
    returned->set_value(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - at).count());
  });
  return returned->get_future();
}

// Starts the SDK on the main thread and waits for the completion (at most `limit`); whether it
// reported success.
inline bool startAndWait(const SdkConfiguration& configuration, std::chrono::seconds limit) {
  auto started = std::make_shared<std::promise<SdkStartState>>();
  startOnMainThread(configuration, [started](SdkStartState state) { started->set_value(state); });
  auto outcome = started->get_future();
  return outcome.wait_for(limit) == std::future_status::ready &&
         outcome.get() == SdkStartState::success;
}

}  // namespace vernalo::bench

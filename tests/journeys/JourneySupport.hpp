#pragma once
// The whole SDK in this process, driven through its public calls as a host drives it, against a
// TestCollector: one app folder and one main thread for the suite (the SDK's stores are the
// process's), a start made on the main thread, and waits bounded in real time. Each journey ends
// stopped with nothing left queued, so the next one starts clean.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <vernalo/VernaloSDK.hpp>

#include "support/common/Eventually.hpp"
#include "support/common/FlushUntil.hpp"
#include "support/common/StartAnswers.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo::testing {

inline constexpr std::chrono::seconds kJourneyWait{20};

// The app folder, the framework bundle without keys, a reachable network and the main thread, set
// up once for the process; the folder is removed at exit.
class JourneyProcess final : public ::testing::Environment {
 public:
  void SetUp() override {
    VernaloHost::setSandboxRoot(root_.string());
    VernaloHost::setFrameworkInfo({});
    VernaloHost::setNetworkPath(true, VernaloHost::NetworkInterface::wiredEthernet, false);
    VernaloHost::startMainThread();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path root_ =
      std::filesystem::temp_directory_path() / ("vernalo-journeys-" + std::to_string(::getpid()));
};

// Starts the SDK from the main thread with `config`; the start's outcome.
inline std::optional<SdkStartState> startOnMain(const SdkConfiguration& config) {
  auto started = std::make_shared<std::promise<SdkStartState>>();
  auto outcome = started->get_future();
  VernaloHost::onMainThread([config, started] {
    Vernalo::shared().start(config, std::nullopt,
                            [started](SdkStartState state) { started->set_value(state); });
  });
  if (outcome.wait_for(kJourneyWait) != std::future_status::ready) return std::nullopt;
  return outcome.get();
}

// Logs a named event and waits for its callback: nullopt when taken, the error when refused.
inline std::optional<APIError> logAndWait(const std::string& name) {
  auto answered = std::make_shared<std::promise<std::optional<APIError>>>();
  auto outcome = answered->get_future();
  Vernalo::shared().logEvent(
      name, {{"step", std::make_shared<StringValue>(name)}},
      [answered](const std::optional<APIError>& error) { answered->set_value(error); });
  if (outcome.wait_for(kJourneyWait) != std::future_status::ready) {
    return APIError(-1, "no answer");
  }
  return outcome.get();
}

// Stops the SDK and waits for the stop's completion.
inline bool stopAndWait() {
  auto stopped = std::make_shared<std::promise<void>>();
  auto outcome = stopped->get_future();
  Vernalo::shared().stop([stopped] { stopped->set_value(); });
  return outcome.wait_for(kJourneyWait) == std::future_status::ready;
}

// Asks for an upload until `arrived` holds, or the journey's wait is spent (see FlushUntil.hpp).
template <typename Condition>
bool flushUntil(Condition&& arrived) {
  return flushUntil(std::forward<Condition>(arrived), kJourneyWait);
}

// The requests to `path` whose body carries `text`.
inline std::size_t requestsCarrying(const test::TestCollector& collector, const std::string& path,
                                    const std::string& text) {
  std::size_t count = 0;
  for (const auto& request : collector.requestsTo(path)) {
    if (request.body.find(text) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace vernalo::testing

#pragma once
// The steps the small host programs of the end-to-end suite share, written as a host writes them
// against the public API: set the app up, start the SDK and wait for the start, log events and
// wait for their answers, stop and wait for the stop. Each wait is bounded; only a fault reaches
// the bound.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vernalo/VernaloSDK.hpp>

namespace vernalo::host {

inline constexpr std::chrono::seconds kHostWait{60};

// One line on `fd` with write(2).
inline void say(int fd, const std::string& text) {
  const std::string line = text + "\n";
  (void)!::write(fd, line.data(), line.size());
}

// The file a host reports its steps to, for its test to read: one line per step. The host opens it
// first thing in main (so that it never takes a standard descriptor's number) and writes it from
// any thread.
inline int& reportFd() {
  static int fd = -1;
  return fd;
}

// Opens (empties) the report at `path` with `mode`; whether it could.
inline bool openReport(const char* path, mode_t mode = 0600) {
  reportFd() = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, mode);
  return reportFd() >= 0;
}

inline void report(const std::string& line) { say(reportFd(), line); }

// Reports "failed: <why>"; 1, the host's exit code for a fault.
inline int fail(const std::string& why) {
  report("failed: " + why);
  return 1;
}

// Sets the app up in `folder` (an empty one: the SDK's default folder), starts the main thread and
// the SDK against `baseUrl`; whether the start succeeded.
inline bool startSdk(const std::string& baseUrl, const std::string& folder, LogLevel level) {
  if (!folder.empty()) VernaloHost::setSandboxRoot(folder);
  VernaloHost::setFrameworkInfo({});
  VernaloHost::setNetworkPath(true, VernaloHost::NetworkInterface::wiredEthernet, false);
  VernaloHost::startMainThread();
  auto started = std::make_shared<std::promise<SdkStartState>>();
  VernaloHost::onMainThread([started, baseUrl, level] {
    Vernalo::shared().start(
        SdkConfiguration("host-key", baseUrl, std::nullopt, std::nullopt, level), std::nullopt,
        [started](SdkStartState state) { started->set_value(state); });
  });
  auto outcome = started->get_future();
  return outcome.wait_for(kHostWait) == std::future_status::ready &&
         outcome.get() == SdkStartState::success;
}

// The answers of events logged through logEvents, kept until every one came.
class EventAnswers {
 public:
  struct Answer {
    std::string name;
    std::optional<APIError> error;
  };

  // Logs an event named `name` (its parameter as given) and keeps its answer.
  void log(const std::string& name, const ParameterMap& parameters) {
    {
      std::lock_guard lock(mutex_);
      ++asked_;
    }
    Vernalo::shared().logEvent(name, parameters, [this, name](const std::optional<APIError>& e) {
      std::lock_guard lock(mutex_);
      answers_.push_back({name, e});
      changed_.notify_all();
    });
  }
  // The answers, once every event logged has one; none after the bound.
  std::optional<std::vector<Answer>> waitForAll() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kHostWait, [this] { return answers_.size() >= asked_; })) {
      return std::nullopt;
    }
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t asked_ = 0;
  std::vector<Answer> answers_;
};

// Stops the SDK and waits for the stop's completion, then ends the main loop; whether it
// completed.
// Sends what the SDK holds, then waits (bounded) until `signal` exists: the test makes that file
// once its collector holds everything the host was told was taken.
inline void flushAndAwaitDelivery(const std::filesystem::path& signal) {
  Vernalo::shared().flushBatchRequests();
  const auto giveUp = std::chrono::steady_clock::now() + kHostWait;
  while (!std::filesystem::exists(signal) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline bool stopSdk() {
  auto stopped = std::make_shared<std::promise<void>>();
  Vernalo::shared().stop([stopped] { stopped->set_value(); });
  if (stopped->get_future().wait_for(kHostWait) != std::future_status::ready) return false;
  VernaloHost::stopMainLoop();
  return true;
}

}  // namespace vernalo::host

#pragma once
// The neighbours an API client reads, as a host app in the foreground and online has them: for the
// monitor's suites and its benchmark.

#include <functional>
#include <optional>

#include "api/client/AppActivity.hpp"
#include "pipeline/OfflineMode.hpp"

namespace vernalo::testing {

class AlwaysOnline final : public OfflineModeManaging {
 public:
  void startMonitoring() override {}
  bool isOffline() override { return false; }
  bool isOnline() override { return true; }
  bool isCaptivePortalSuspected() override { return false; }
  std::optional<bool> isMetered() override { return std::nullopt; }
  void markCaptivePortalSuspected() override {}
  void clearCaptivePortalSuspicion() override {}
  StreamId networkStateStream(StreamHandler) override { return 1; }
  void removeNetworkStateStream(StreamId) override {}
};

class ActiveApp final : public AppActivity {
 public:
  bool isActive() override { return true; }
  TaskId beginBackgroundTask(std::function<void()>) override { return 1; }
  void endBackgroundTask(TaskId) override {}
};

}  // namespace vernalo::testing

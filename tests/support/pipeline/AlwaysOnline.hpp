#pragma once
// An offline-mode reading that is always online and never changes: for suites whose subject sends
// through the API client and whose network state is not the point.

#include <optional>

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

}  // namespace vernalo::testing

#pragma once
// The sampling rules the facade hands to network performance monitoring. Kept, not applied: every
// request that passes the tracking decision is measured.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.hpp"

namespace vernalo {

struct HTTPSamplingConfig {
  double samplingRate = 1.0;
  std::int64_t maxRequestsPerWindow = 0;
  double timeWindowSeconds = 0.0;
  std::vector<std::string> urlPatterns;
};

// Made on any thread; read-only afterwards.
class HTTPSamplingManager {
 public:
  // Keeps `config`, zeroes the window counter and stamps the window start with the clock's now.
  explicit HTTPSamplingManager(HTTPSamplingConfig config);

  const HTTPSamplingConfig& config() const { return config_; }
  std::int64_t requestsInWindow() const { return requestsInWindow_; }
  platform::Clock::WallTime windowStart() const { return windowStart_; }

 private:
  HTTPSamplingConfig config_;
  std::int64_t requestsInWindow_ = 0;
  platform::Clock::WallTime windowStart_;
};

}  // namespace vernalo

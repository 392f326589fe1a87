/*
 * Takes over the sampling settings and marks when their window starts.
 */
#include "monitors/netperf/HTTPSamplingManager.hpp"

namespace vernalo {

HTTPSamplingManager::HTTPSamplingManager(HTTPSamplingConfig config)
    : config_(std::move(config)), windowStart_(platform::Clock::shared()->now()) {}

}  // namespace vernalo

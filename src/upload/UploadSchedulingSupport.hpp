#pragma once
// Small helpers of the upload coordinator's scheduling: delays on the clock, the random spread of
// jittered delays and the number forms of its messages.

#include <string>

#include "platform/dispatch/Clock.hpp"

namespace vernalo::upload_detail {

// A uniform random value in [low, high], both ends included. Any thread.
double uniformClosed(double low, double high);
// `seconds` as a clock duration: 0 for values <= 0 (and NaN), bounded far above any setting.
platform::Clock::Duration delayOf(double seconds);
// "%.1f".
std::string oneDecimal(double value);
// The shortest decimal text that reads back as `value`, with ".0" for whole numbers ("3600.0").
std::string shortestDecimal(double value);

}  // namespace vernalo::upload_detail

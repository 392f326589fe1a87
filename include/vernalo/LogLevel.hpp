#pragma once

namespace vernalo {

// Threshold of the SDK's loggers: a message of level L is written when the logger's level is at
// most L.
enum class LogLevel : int { verbose = 0, debug = 1, info = 2, warning = 3, error = 4 };

inline constexpr bool isValidLogLevel(long long raw) { return raw >= 0 && raw <= 4; }

}  // namespace vernalo

#pragma once
// The SDK's area loggers held at one level for a scope, for tests that read what the loggers write
// at that level (the loggers start at error, as a host that asked for nothing sees them); every
// logger gets its own level back at the end. The store's logger keeps its fixed level.
//
//   testing::LoggerLevels levels{LogLevel::info};

#include <array>

#include "core/log/SdkLogger.hpp"

namespace vernalo::testing {

class LoggerLevels {
 public:
  explicit LoggerLevels(LogLevel level) {
    for (std::size_t i = 0; i < kAll.size(); ++i) saved_[i] = kAll[i]->logLevel();
    updateAllLoggerLevels(level);
  }
  ~LoggerLevels() {
    for (std::size_t i = 0; i < kAll.size(); ++i) kAll[i]->setLogLevel(saved_[i]);
  }
  LoggerLevels(const LoggerLevels&) = delete;
  LoggerLevels& operator=(const LoggerLevels&) = delete;

 private:
  static constexpr std::array<SdkLogger*, 10> kAll = {&logger, &le, &ls, &la, &lc,
                                                      &lt,     &ll, &lp, &lr, &ln};
  std::array<LogLevel, 10> saved_{};
};

}  // namespace vernalo::testing

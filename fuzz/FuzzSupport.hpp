#pragma once
// Shared by the fuzz programs: a log sink that formats every entry and keeps none (so the code that
// builds log lines runs without flooding the output), and a check that stops the run with a
// message when a property of the code under test does not hold.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/log/SystemLog.hpp"

namespace vernalo::fuzzing {

class DiscardSink final : public platform::LogSink {
 public:
  bool isEnabled(platform::LogType /*type*/) const override { return true; }
  void write(const platform::LogEntry& /*entry*/) override {}
};

// Installs the discarding sink once per process.
inline void quietLog() {
  static const bool installed = [] {
    platform::SystemLog::setSink(std::make_shared<DiscardSink>());
    return true;
  }();
  (void)installed;
}

// A failed check is a finding: libFuzzer keeps the input that caused the abort.
inline void check(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace vernalo::fuzzing

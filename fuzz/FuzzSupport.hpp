#pragma once
// Shared by the fuzz programs: a log sink that formats every entry and keeps none (so the code that
// builds log lines runs without flooding the output), and a check that stops the run with a
// message when a property of the code under test does not hold.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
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

// A private folder of the process, made on the first call under $TMPDIR (else /tmp) as
// "vernalo-fuzz-<name>-XXXXXX"; later calls return it whatever name they give.
inline const std::filesystem::path& scratchFolder(std::string_view name) {
  static const std::filesystem::path folder = [name] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/vernalo-fuzz-" + std::string(name) + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// A failed check is a finding: libFuzzer keeps the input that caused the abort.
inline void check(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace vernalo::fuzzing

#pragma once
// The neighbours an API client reads, as a host app in the foreground and online has them: for the
// monitor's suites and its benchmark.

#include <functional>
#include <optional>

#include "client/AppActivity.hpp"
#include "support/pipeline/AlwaysOnline.hpp"

namespace vernalo::testing {

class ActiveApp final : public AppActivity {
 public:
  bool isActive() override { return true; }
  TaskId beginBackgroundTask(std::function<void()>) override { return 1; }
  void endBackgroundTask(TaskId) override {}
};

}  // namespace vernalo::testing

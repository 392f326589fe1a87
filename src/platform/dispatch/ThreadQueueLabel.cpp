#include "platform/dispatch/ThreadQueueLabel.hpp"

#include <algorithm>
#include <cstring>

namespace vernalo::platform {
namespace {

struct QueueLabel {
  char bytes[kMaxThreadQueueLabelBytes];
  std::size_t length;
};

// Initial-exec: the thread's static TLS block, so a signal handler reads it without the lazy
// allocation that dynamic TLS may make on a thread's first access.
thread_local QueueLabel tQueueLabel __attribute__((tls_model("initial-exec"))) = {{}, 0};

}  // namespace

void noteThreadQueueLabel(std::string_view label) {
  const std::size_t length = std::min(label.size(), kMaxThreadQueueLabelBytes);
  if (length > 0) std::memcpy(tQueueLabel.bytes, label.data(), length);
  tQueueLabel.length = length;
}

std::string_view threadQueueLabel() { return {tQueueLabel.bytes, tQueueLabel.length}; }

}  // namespace vernalo::platform

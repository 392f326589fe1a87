#include "platform/dispatch/ThreadQueueLabel.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vernalo::platform {
namespace {

// One thread's record: owned by the thread whose id `owner` holds (0: free). Only the owner writes
// `bytes` and `length`; any thread reads `owner`.
struct LabelRecord {
  std::atomic<pid_t> owner{0};
  std::atomic<std::size_t> length{0};
  char bytes[kMaxThreadQueueLabelBytes] = {};
};

constinit LabelRecord gRecords[kMaxLabelledThreads];
// Records below this index have been taken at least once: readers look no further.
constinit std::atomic<std::size_t> gRecordsUsed{0};

pid_t currentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The calling thread's record, taken on its first label and given back when the thread ends.
class RecordHold {
 public:
  ~RecordHold() {
    if (record_ == nullptr) return;
    record_->length.store(0, std::memory_order_relaxed);
    record_->owner.store(0, std::memory_order_release);
  }
  // Null when every record is taken.
  LabelRecord* record() {
    if (record_ == nullptr && !full_) take();
    return record_;
  }
  LabelRecord* recordIfTaken() const { return record_; }

 private:
  void take() {
    const pid_t self = currentTid();
    for (std::size_t i = 0; i < kMaxLabelledThreads; ++i) {
      pid_t free = 0;
      if (!gRecords[i].owner.compare_exchange_strong(free, self, std::memory_order_acq_rel)) {
        continue;
      }
      std::size_t used = gRecordsUsed.load(std::memory_order_relaxed);
      while (used < i + 1 &&
             !gRecordsUsed.compare_exchange_weak(used, i + 1, std::memory_order_release)) {
      }
      record_ = &gRecords[i];
      return;
    }
    full_ = true;
  }

  LabelRecord* record_ = nullptr;
  bool full_ = false;
};

thread_local RecordHold tHold;

}  // namespace

void noteThreadQueueLabel(std::string_view label) {
  const std::size_t length = std::min(label.size(), kMaxThreadQueueLabelBytes);
  LabelRecord* record = length > 0 ? tHold.record() : tHold.recordIfTaken();
  if (record == nullptr) return;
  if (length > 0) std::memcpy(record->bytes, label.data(), length);
  record->length.store(length, std::memory_order_release);
}

std::string_view ownThreadQueueLabel() {
  const LabelRecord* record = tHold.recordIfTaken();
  if (record == nullptr) return {"", 0};
  return {record->bytes, record->length.load(std::memory_order_relaxed)};
}

std::string_view threadQueueLabel() {
  const pid_t self = currentTid();
  const std::size_t used = gRecordsUsed.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < used; ++i) {
    if (gRecords[i].owner.load(std::memory_order_acquire) != self) continue;
    return {gRecords[i].bytes, gRecords[i].length.load(std::memory_order_acquire)};
  }
  return {"", 0};  // empty, and never a null pointer (callers copy from it)
}

}  // namespace vernalo::platform

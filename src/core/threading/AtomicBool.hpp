#pragma once

#include <mutex>

namespace vernalo {

// A Boolean behind its own lock. Each read or write takes the lock once; a read followed by a write
// is not one atomic step.
class AtomicBool {
 public:
  explicit AtomicBool(bool value = false) : value_(value) {}
  AtomicBool(const AtomicBool&) = delete;
  AtomicBool& operator=(const AtomicBool&) = delete;

  bool value() const {
    std::lock_guard guard(lock_);
    return value_;
  }
  void setValue(bool value) {
    std::lock_guard guard(lock_);
    value_ = value;
  }

 private:
  mutable std::mutex lock_;
  bool value_;
};

}  // namespace vernalo

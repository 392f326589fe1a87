#pragma once

#include <cstdint>
#include <mutex>

namespace vernalo {

// An integer behind its own lock, with the same rule as AtomicBool.
class AtomicInteger {
 public:
  explicit AtomicInteger(std::int64_t value = 0) : value_(value) {}
  AtomicInteger(const AtomicInteger&) = delete;
  AtomicInteger& operator=(const AtomicInteger&) = delete;

  std::int64_t value() const {
    std::lock_guard guard(lock_);
    return value_;
  }
  void setValue(std::int64_t value) {
    std::lock_guard guard(lock_);
    value_ = value;
  }

 private:
  mutable std::mutex lock_;
  std::int64_t value_;
};

}  // namespace vernalo

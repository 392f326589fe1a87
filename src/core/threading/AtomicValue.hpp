#pragma once

#include <memory>
#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {

inline constexpr const char* kAtomicValueQueueLabel = "qx.vernalo.crashreporter.atomicvalue";

// A value whose every read and write runs synchronously on a serial queue of its own, labelled
// "qx.vernalo.crashreporter.atomicvalue" (quality of service unspecified). A read returns the value
// as of the last completed write. The queue is private, so no block of it can reach the accessors.
template <class T>
class AtomicValue {
 public:
  explicit AtomicValue(T value)
      : queue_(platform::DispatchQueue::create(kAtomicValueQueueLabel, platform::QueueKind::serial,
                                               platform::Qos::unspecified)),
        value_(std::move(value)) {}
  AtomicValue(const AtomicValue&) = delete;
  AtomicValue& operator=(const AtomicValue&) = delete;

  T value() const {
    return queue_->sync([this] { return value_; });
  }
  void setValue(T value) {
    queue_->sync([this, &value] { value_ = std::move(value); });
  }

 private:
  std::shared_ptr<platform::DispatchQueue> queue_;
  T value_;
};

}  // namespace vernalo

#pragma once
// Idle ICU working objects (break iterators, regular-expression matchers) kept for reuse: making
// one costs several times a short text's whole scan, so each scan takes a spare and gives it back.
// Holds at most `kKept` idle objects; more scans at once simply make more.
//
// Threads: any; one lock guards the idle list and is held only to push or pop.

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/IcuLibrary.hpp"

namespace vernalo {

// Closes an ICU working object through the loaded table (such an object exists only once ICU has
// loaded).
struct VernaloIcuClose {
  void operator()(UBreakIterator* breaks) const {
    platform::detail::icuLibrary().ubrk_close(breaks);
  }
  void operator()(URegularExpression* expression) const {
    platform::detail::icuLibrary().uregex_close(expression);
  }
};

template <class T>
class VernaloIcuSpares {
 public:
  static constexpr std::size_t kKept = 4;
  using Owned = std::unique_ptr<T, VernaloIcuClose>;

  // An object on loan: back to the spares when it goes, unless `discard` was called (an object
  // left in an unknown state by an error).
  class Lease {
   public:
    Lease(VernaloIcuSpares& owner, Owned object) : owner_(owner), object_(std::move(object)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (object_) owner_.giveBack(std::move(object_));
    }
    T* get() const { return object_.get(); }
    T* operator->() const { return object_.get(); }
    explicit operator bool() const { return object_ != nullptr; }
    void discard() { object_.reset(); }

   private:
    VernaloIcuSpares& owner_;
    Owned object_;
  };

  // A spare, else `make()` (which may give null when ICU fails).
  template <class Make>
  Lease take(Make&& make) {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Owned object = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(object));
      }
    }
    return Lease(*this, make());
  }

 private:
  void giveBack(Owned object) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kKept) idle_.push_back(std::move(object));
  }

  std::mutex mutex_;
  std::vector<Owned> idle_;
};

}  // namespace vernalo

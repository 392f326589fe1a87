/*
 * Counts the requests on the road against a bound and parks the surplus in a first-in, first-out
 * line. Work is taken out under the lock but runs after its release, so work that calls back into
 * this object does not deadlock.
 */
#include "client/BundleAdmission.hpp"

#include <algorithm>
#include <utility>

namespace vernalo {

BundleAdmission::BundleAdmission(std::size_t bound) : bound_(bound == 0 ? kDefaultBound : bound) {}

void BundleAdmission::enter(Work work) {
  {
    std::lock_guard guard(lock_);
    if (inside_ >= bound_) {
      waiting_.push_back(std::move(work));
      return;
    }
    ++inside_;
    mostInside_ = std::max(mostInside_, inside_);
  }
  work();
}

bool BundleAdmission::tryEnter() {
  std::lock_guard guard(lock_);
  if (inside_ >= bound_) return false;
  ++inside_;
  mostInside_ = std::max(mostInside_, inside_);
  return true;
}

void BundleAdmission::leave() {
  Work next;
  {
    std::lock_guard guard(lock_);
    if (waiting_.empty()) {
      if (inside_ > 0) --inside_;
      return;
    }
    // inside_ stays unchanged, since the place passes straight on: with bound 2, two inside and
    // one waiting, a leave still shows 2.
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  next();
}

std::size_t BundleAdmission::inside() const {
  std::lock_guard guard(lock_);
  return inside_;
}

std::size_t BundleAdmission::waiting() const {
  std::lock_guard guard(lock_);
  return waiting_.size();
}

std::size_t BundleAdmission::mostInside() const {
  std::lock_guard guard(lock_);
  return mostInside_;
}

}  // namespace vernalo

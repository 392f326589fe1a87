#pragma once
// Waiting for an upload a test asked for through the public API. A flush covers what was logged
// before it, and one asked while another upload runs is followed by one more; a test asks again
// all the same while nothing arrived, for what other paths than logEvent queue (error reports) and
// for uploads the server answered with a retry.
//
//   ASSERT_TRUE(flushUntil([&] { return !bundlesWith(collector, "my_event").empty(); },
//                          std::chrono::seconds(20)));

#include <chrono>

#include <vernalo/Vernalo.hpp>

#include "support/common/Eventually.hpp"

namespace vernalo::testing {

// Asks for an upload, then again each fifth of `wait` while `arrived` does not hold; answers
// whether it held by the end of `wait`. An ask after the first may find the queue empty (what it
// waits for was already on its way), which the SDK counts and logs as an upload with nothing to
// send.
template <typename Condition>
bool flushUntil(Condition&& arrived, std::chrono::milliseconds wait) {
  constexpr int kAsks = 5;
  Vernalo::shared().flushBatchRequests();
  for (int ask = 0; ask < kAsks && !eventually(arrived, wait / kAsks); ++ask) {
    Vernalo::shared().flushBatchRequests();
  }
  return arrived();
}

}  // namespace vernalo::testing

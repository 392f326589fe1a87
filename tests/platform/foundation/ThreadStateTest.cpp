/*
 * Checks that a second thread gets its own Counted, by writing 7 here and 9 in a joined thread,
 * and compares the live count before and after.
 */
#include "platform/foundation/ThreadState.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vernalo::platform {
namespace {

std::atomic<int> alive{0};

struct Counted {
  Counted() { alive.fetch_add(1); }
  ~Counted() { alive.fetch_sub(1); }
  int value = 0;
};

TEST(ThreadStateTest, EachThreadHasItsOwnStateUntilItEnds) {
  threadState<Counted>().value = 7;
  // Read after the first access, so this thread's own instance is already counted.
  const int aliveHere = alive.load();
  int seenThere = -1;
  std::thread([&seenThere] {
    seenThere = threadState<Counted>().value;
    threadState<Counted>().value = 9;
  }).join();
  EXPECT_EQ(seenThere, 0) << "a new thread's state starts afresh";
  EXPECT_EQ(alive.load(), aliveHere) << "the ended thread's state was destroyed with it";
  EXPECT_EQ(threadState<Counted>().value, 7);
}

}  // namespace
}  // namespace vernalo::platform

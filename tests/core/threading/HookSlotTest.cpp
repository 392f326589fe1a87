/*
 * Tests a slot that holds one replaceable function. current hands out a shared pointer to the
 * installed hook, or null when there is none, so a reader can go on calling the hook it took while
 * another thread replaces or removes it.
 */
#include "core/threading/HookSlot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace vernalo {
namespace {

using Hook = std::function<int(int)>;

TEST(HookSlotTest, InstallsReplacesAndAnEmptyFunctionUninstalls) {
  HookSlot<Hook> slot;
  EXPECT_FALSE(slot.isInstalled());
  EXPECT_EQ(slot.current(), nullptr);
  slot.install([](int n) { return n + 1; });
  ASSERT_TRUE(slot.isInstalled());
  EXPECT_EQ((*slot.current())(1), 2);
  slot.install([](int n) { return n * 10; });
  EXPECT_EQ((*slot.current())(1), 10);
  // Installing an empty function leaves the slot with null, so a reader needs only the null check
  // before calling.
  slot.install(Hook{});
  EXPECT_EQ(slot.current(), nullptr);
  slot.install([](int n) { return n; });
  slot.uninstall();
  EXPECT_FALSE(slot.isInstalled());
}

TEST(HookSlotTest, AReaderKeepsTheHookItTookAcrossAReplacement) {
  HookSlot<Hook> slot;
  auto alive = std::make_shared<int>(7);
  std::weak_ptr<int> watch = alive;
  // Moving the pointer in makes the hook its only owner, so the weak pointer tells exactly when
  // the hook is destroyed.
  slot.install([captured = std::move(alive)](int n) { return n + *captured; });
  auto taken = slot.current();
  slot.uninstall();
  // The slot let go; the reader's copy still holds the captures.
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ((*taken)(1), 8);
  taken.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(HookSlotTest, ReadersOnManyThreadsSeeAWholeHookWhileItIsSwapped) {
  HookSlot<Hook> slot;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto hook = slot.current();
        if (!hook) continue;
        // Every installed hook maps 0 to an even number made of its own captures.
        int value = (*hook)(0);
        if (value % 2 != 0) ++torn;
      }
    });
  }
  for (int i = 0; i < 20000; ++i) {
    auto payload = std::make_shared<std::vector<int>>(8, i);
    // Every fifth round empties the slot, so readers meet null too. Otherwise hook(0) gives 2 * i,
    // for example 14 in round 7.
    slot.install(i % 5 == 0 ? Hook{} : Hook([payload](int n) { return n + 2 * payload->at(7); }));
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vernalo

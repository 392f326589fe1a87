#include "platform/runtime/MethodHooks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/ClassInfo.hpp"

namespace vernalo::platform {
namespace {

using Calls = std::vector<std::string>;
using Hook = std::function<void(Calls&)>;

struct ChangeDuringDispatch {
  const char* name;
  // What the first subscriber does once, while the first dispatch calls it.
  enum class Change { removeTheNext, removeItself, addOne } change;
  Calls firstDispatch;
  Calls secondDispatch;
};

class MethodHooksChangeTest : public ::testing::TestWithParam<ChangeDuringDispatch> {};

// A running dispatch calls the list it took; a change made meanwhile counts from the next call.
TEST_P(MethodHooksChangeTest, AChangeDuringADispatchCountsFromTheNextCall) {
  const auto& param = GetParam();
  ClassRegistry registry;
  MethodHooks hooks;
  auto leaf = registry.define("Leaf", "NSObject");
  HookToken first = 0;
  HookToken second = 0;
  bool changed = false;
  // Captured by value and read after the change, so a function freed mid-call would be seen.
  const std::string firstName = "first";
  first = hooks.subscribe<Hook>("Leaf", "run", [&, firstName](Calls& calls) {
    if (!changed) {
      changed = true;
      switch (param.change) {
        case ChangeDuringDispatch::Change::removeTheNext:
          EXPECT_TRUE(hooks.unsubscribe(second));
          break;
        case ChangeDuringDispatch::Change::removeItself:
          EXPECT_TRUE(hooks.unsubscribe(first));
          break;
        case ChangeDuringDispatch::Change::addOne:
          hooks.subscribe<Hook>("Leaf", "run", [](Calls& c) { c.emplace_back("added"); });
          break;
      }
    }
    calls.push_back(firstName);
  });
  second = hooks.subscribe<Hook>("Leaf", "run", [](Calls& calls) { calls.emplace_back("second"); });

  Calls calls;
  hooks.dispatch<Hook>(
      *leaf, "run", [&] { calls.emplace_back("host"); }, calls);
  EXPECT_EQ(calls, param.firstDispatch);
  calls.clear();
  hooks.dispatch<Hook>(
      *leaf, "run", [&] { calls.emplace_back("host"); }, calls);
  EXPECT_EQ(calls, param.secondDispatch);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, MethodHooksChangeTest,
    ::testing::Values(ChangeDuringDispatch{"RemovingALaterSubscriber",
                                           ChangeDuringDispatch::Change::removeTheNext,
                                           {"host", "first", "second"},
                                           {"host", "first"}},
                      ChangeDuringDispatch{"RemovingItself",
                                           ChangeDuringDispatch::Change::removeItself,
                                           {"host", "first", "second"},
                                           {"host", "second"}},
                      ChangeDuringDispatch{"AddingASubscriber",
                                           ChangeDuringDispatch::Change::addOne,
                                           {"host", "first", "second"},
                                           {"host", "first", "second", "added"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A dispatch on another thread keeps the list it took: a subscriber removed meanwhile keeps its
// function, and what that captured, until the dispatch has ended; a later dispatch lets it go.
TEST(MethodHooksTest, ARemovedSubscriberLivesUntilTheDispatchHoldingItEnds) {
  ClassRegistry registry;
  MethodHooks hooks;
  auto leaf = registry.define("Leaf", "NSObject");
  hooks.subscribe<Hook>("Leaf", "run", [](Calls& calls) { calls.emplace_back("steady"); });
  auto captured = std::make_shared<std::string>("removed");
  const std::weak_ptr<std::string> watched = captured;
  const HookToken removed = hooks.subscribe<Hook>(
      "Leaf", "run", [captured](Calls& calls) { calls.push_back(*captured); });
  captured.reset();

  std::promise<void> inHost;
  std::promise<void> release;
  Calls calls;
  std::thread dispatching([&] {
    hooks.dispatch<Hook>(
        *leaf, "run",
        [&] {
          inHost.set_value();
          release.get_future().wait();
        },
        calls);
  });
  inHost.get_future().wait();
  EXPECT_TRUE(hooks.unsubscribe(removed));
  EXPECT_FALSE(watched.expired()) << "the running dispatch holds it";
  release.set_value();
  dispatching.join();
  EXPECT_EQ(calls, (Calls{"steady", "removed"}));

  Calls later;
  hooks.dispatch<Hook>(
      *leaf, "run", [] {}, later);
  EXPECT_EQ(later, Calls{"steady"});
  EXPECT_TRUE(watched.expired());
}

// Subscriptions come and go on another thread while dispatches run: every dispatch calls the
// steady subscriber exactly once, and the churning one at most once.
TEST(MethodHooksTest, SubscribersComingAndGoingOnAnotherThreadNeverDisturbADispatch) {
  ClassRegistry registry;
  MethodHooks hooks;
  auto leaf = registry.define("Leaf", "NSObject");
  hooks.subscribe<Hook>("Leaf", "run", [](Calls& calls) { calls.emplace_back("steady"); });
  constexpr int kRounds = 2000;
  std::thread churn([&] {
    for (int i = 0; i < kRounds; ++i) {
      hooks.unsubscribe(
          hooks.subscribe<Hook>("Leaf", "run", [](Calls& calls) { calls.emplace_back("churn"); }));
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    Calls calls;
    hooks.dispatch<Hook>(
        *leaf, "run", [] {}, calls);
    ASSERT_GE(calls.size(), 1u);
    ASSERT_LE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), "steady");
  }
  churn.join();
  EXPECT_EQ(hooks.subscriberCount(*leaf, "run"), 1u);
}

}  // namespace
}  // namespace vernalo::platform

/*
 * Checks a table that maps selectors to typed implementations which can be added, exchanged and
 * removed. An implementation is found only when both the selector and the requested signature
 * match; otherwise the result is null. Whatever was taken from the table remains callable on its
 * own.
 */
#include "platform/runtime/RuntimeClass.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vernalo::platform {
namespace {

using Greeting = std::function<std::string(const std::string&)>;
using Count = std::function<int()>;

std::string call(const RuntimeClass& table, std::string_view selector) {
  auto method = table.method<Greeting>(selector);
  return method ? (*method)("x") : "<none>";
}

TEST(RuntimeClassTest, AnExchangeReroutesBothSelectorsAndASecondPutsThemBack) {
  RuntimeClass table("Greeter");
  ASSERT_TRUE(
      table.addMethod<Greeting>("hello:", [](const std::string& s) { return "hello " + s; }));
  ASSERT_TRUE(
      table.addMethod<Greeting>("my_hello:", [](const std::string& s) { return "mine " + s; }));
  // A taken selector is refused and keeps its implementation.
  EXPECT_FALSE(table.addMethod<Greeting>("hello:", [](const std::string&) { return "late"; }));

  // The selectors stay and their implementations trade places, so "hello:" now answers "mine x".
  // Repeating the same call is therefore its own undo.
  ASSERT_TRUE(table.exchangeImplementations("hello:", "my_hello:"));
  EXPECT_EQ(call(table, "hello:"), "mine x");
  EXPECT_EQ(call(table, "my_hello:"), "hello x");
  ASSERT_TRUE(table.exchangeImplementations("hello:", "my_hello:"));
  EXPECT_EQ(call(table, "hello:"), "hello x");
}

TEST(RuntimeClassTest, MissingSelectorsAndOtherSignaturesAreRefused) {
  RuntimeClass table("Greeter");
  table.addMethod<Greeting>("hello:", [](const std::string& s) { return s; });
  table.addMethod<Count>("count", [] { return 3; });

  EXPECT_FALSE(table.exchangeImplementations("hello:", "absent:"));
  // Both selectors exist, but swapping would leave each with a signature its callers do not ask
  // for.
  EXPECT_FALSE(table.exchangeImplementations("hello:", "count"));
  EXPECT_EQ(table.method<Count>("hello:"), nullptr);
  // The refused exchanges changed nothing: "hello:" still returns its argument.
  EXPECT_EQ(call(table, "hello:"), "x");

  EXPECT_TRUE(table.removeMethod("hello:"));
  EXPECT_FALSE(table.respondsTo("hello:"));
  EXPECT_FALSE(table.removeMethod("hello:"));
  EXPECT_EQ(call(table, "hello:"), "<none>");
}

TEST(RuntimeClassTest, AnImplementationTakenStaysCallableAfterItsEntryIsRemoved) {
  RuntimeClass table("Greeter");
  table.addMethod<Greeting>("hello:", [](const std::string& s) { return "kept " + s; });
  auto taken = table.method<Greeting>("hello:");
  table.removeMethod("hello:");
  EXPECT_EQ((*taken)("x"), "kept x");
}

}  // namespace
}  // namespace vernalo::platform

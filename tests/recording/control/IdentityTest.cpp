/*
 * Checks the two sources of identity: generated ids that sort by time, and window keys numbered by
 * a registry. The id tests look at the text form, its fixed bits and its order, which depends on
 * the ids the same generator made before. The registry test runs on the main queue, served by a
 * main loop started once for the suite.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/ui/Window.hpp"
#include "recording/control/VernaloUUIDv7.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"

namespace vernalo {
namespace {

TEST(UUIDv7, LayoutOfTimeVersionAndVariant) {
  VernaloUUIDv7 ids;
  const std::string id = ids.generate(1'700'000'000'000);
  ASSERT_EQ(id.size(), 36u);
  // The first 12 hex digits are the time in milliseconds, 1700000000000 being 018bcfe56800, and
  // the 7 after them is the version.
  EXPECT_EQ(id.substr(0, 15), "018bcfe5-6800-7");
  // Character 19 opens the fourth group. Its top two bits are fixed at 10, which leaves 8, 9, a or
  // b.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[i], '-');

  VernaloUUIDv7 fresh;
  const std::string zero = fresh.generate(0);
  EXPECT_EQ(zero.substr(0, 15), "00000000-0000-7");
  EXPECT_NE(std::string("89ab").find(zero[19]), std::string::npos);
  // A time before the epoch is raised to zero.
  EXPECT_EQ(fresh.generate(-5).substr(0, 15), "00000000-0000-7");
}

TEST(UUIDv7, IdsOfOneMillisecondIncreaseStrictly) {
  VernaloUUIDv7 ids;
  std::string previous = ids.generate(1'700'000'000'000);
  for (int i = 0; i < 10'000; ++i) {
    std::string next = ids.generate(1'700'000'000'000);
    ASSERT_LT(previous, next) << i;
    ASSERT_EQ(next[14], '7');
    previous = std::move(next);
  }
  // The next millisecond still sorts after all of them (they ran a few ms ahead).
  EXPECT_LT(previous, ids.generate(1'700'000'000'001));
  // Ids of later milliseconds sort by time; an earlier time keeps its own time bits.
  EXPECT_LT(ids.generate(1'600'000'000'000), previous);
  EXPECT_LT(previous, ids.generate(1'800'000'000'000));
}

TEST(UUIDv7, FormatsBytes) {
  std::array<std::uint8_t, 16> bytes{};
  // Multiplying by 17 repeats a hex digit, so byte 10 prints as aa and any swapped byte shows.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(VernaloUUIDv7::format(bytes), "00112233-4455-6677-8899-aabbccddeeff");
}

class WindowRegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::MainLoop::startThread(); }
  template <class F>
  void onMain(F&& f) {
    platform::DispatchQueue::main().sync(std::forward<F>(f));
  }
};

TEST_F(WindowRegistryTest, KeysAreStableAndNeverReused) {
  onMain([] {
    VernaloWindowRegistry registry;
    auto first = platform::Window::make();
    auto second = platform::Window::make();
    const auto a = registry.key(first);
    EXPECT_EQ(a.description(), "window#1");
    EXPECT_EQ(registry.key(second).description(), "window#2");
    EXPECT_EQ(registry.key(first), a);
    EXPECT_EQ(registry.liveKeys().size(), 2u);

    // The registry does not keep the window alive, so its key leaves the live set.
    first.reset();
    EXPECT_EQ(registry.liveKeys().size(), 1u);
    EXPECT_FALSE(registry.liveKeys().contains(a));
    // New windows (one may well take the released one's address) get new numbers.
    for (int i = 0; i < 5; ++i) {
      auto window = platform::Window::make();
      // Numbers 1 and 2 are used up, so the loop must see 3 to 7.
      EXPECT_EQ(registry.key(window).generation, 3u + i);
    }
  });
}

}  // namespace
}  // namespace vernalo

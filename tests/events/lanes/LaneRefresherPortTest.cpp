#include "events/lanes/LaneRefresherPort.hpp"

#include <gtest/gtest.h>

namespace vernalo {
namespace {

// The top-level state is read first, then the messages in order: of "B" and "C" the earlier wins.
// A value that is not text, an odd message or unreadable JSON gives an empty id rather than an
// error.
TEST(LaneRefresherPortTest, TheStateSessionIdOfARequestOrBundleBody) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"state":{"sessionId":"S"}})", "S"},
      {R"({"state":{"sessionId":""}})", ""},
      {R"({"state":{"sessionId":7}})", ""},
      {R"({"messages":[{"payload":{"name":"x"}},{"payload":{"state":{"sessionId":"B"}}},)"
       R"({"payload":{"state":{"sessionId":"C"}}}]})",
       "B"},
      {R"({"messages":[1,{"payload":"text"}]})", ""},
      {"not json", ""},
      {"", ""},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(LaneRefresherPort::stateSessionId(body), expected) << body;
  }
}

TEST(LaneRefresherPortTest, TheStandInRefresherAnswersFalseAtOnce) {
  // Starts empty so that a callback that was not called differs from one called with false.
  // Comparing right after the call requires the answer to come before refresh returns.
  std::optional<bool> answer;
  LaneRefresherPort::none()->refresh(
      LaneRefresherPort::Refresh{"https://a", "K", "", std::nullopt, 1},
      [&](bool renewed) { answer = renewed; });
  EXPECT_EQ(answer, false);
}

}  // namespace
}  // namespace vernalo

/*
 * Checks how the state session id is found in a request or bundle body, and what a refresh answers
 * while no refresher is installed. A body without a usable id gives an empty string, not an error.
 * In a bundle the first message that has an id decides, hence "B" and not "C".
 */
#include "events/seams/LaneRefresherSeam.hpp"

#include <gtest/gtest.h>

namespace vernalo {
namespace {

TEST(LaneRefresherSeamTest, TheStateSessionIdOfARequestOrBundleBody) {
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
    EXPECT_EQ(LaneRefresherSeam::stateSessionId(body), expected) << body;
  }
}

TEST(LaneRefresherSeamTest, WithoutARefresherEveryRefreshAnswersFalse) {
  std::optional<bool> answer;
  LaneRefresherSeam::refresh(LaneRefresherSeam::Refresh{"https://a", "K", "", std::nullopt, 1},
                             [&](bool renewed) { answer = renewed; });
  // The answer is read right after the call, so the callback must have run before refresh
  // returned.
  EXPECT_EQ(answer, false);
}

}  // namespace
}  // namespace vernalo

/*
 * Checks AnswerRules::of against a table of statuses that sits on the edges of each range, so a
 * boundary moved by one fails with the status printed.
 */
#include "pipeline/AnswerRules.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace vernalo {
namespace {

TEST(AnswerRules, EachStatusHasOneRuleAtTheEdgesOfItsRange) {
  struct Row {
    std::int64_t status;
    AnswerRule rule;
  };
  // Among the 4xx rows 401, 408 and 429 are kept while neighbours such as 428 and 430 are refused;
  // 0 and -1 must fall to other.
  const Row rows[] = {
      {200, AnswerRule::deliver}, {202, AnswerRule::deliver}, {299, AnswerRule::deliver},
      {400, AnswerRule::refuse},  {401, AnswerRule::keep},    {403, AnswerRule::refuse},
      {404, AnswerRule::refuse},  {408, AnswerRule::keep},    {413, AnswerRule::refuse},
      {428, AnswerRule::refuse},  {429, AnswerRule::keep},    {430, AnswerRule::refuse},
      {499, AnswerRule::refuse},  {500, AnswerRule::keep},    {503, AnswerRule::keep},
      {599, AnswerRule::keep},    {100, AnswerRule::other},   {199, AnswerRule::other},
      {304, AnswerRule::other},   {399, AnswerRule::other},   {600, AnswerRule::other},
      {0, AnswerRule::other},     {-1, AnswerRule::other},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AnswerRules::of(row.status), row.rule) << row.status;
  }
}

}  // namespace
}  // namespace vernalo

#include "pipeline/AnswerRules.hpp"

#include <array>

namespace vernalo {
namespace {

struct StatusRule {
  std::int64_t first;
  std::int64_t last;
  AnswerRule rule;
};

// Read top-down: the first row whose range holds the status decides.
constexpr std::array<StatusRule, 6> kRules{{
    {200, 299, AnswerRule::deliver},
    {401, 401, AnswerRule::keep},
    {408, 408, AnswerRule::keep},
    {429, 429, AnswerRule::keep},
    {400, 499, AnswerRule::refuse},
    {500, 599, AnswerRule::keep},
}};

}  // namespace

AnswerRule AnswerRules::of(std::int64_t status) {
  for (const StatusRule& row : kRules) {
    if (status >= row.first && status <= row.last) return row.rule;
  }
  return AnswerRule::other;
}

}  // namespace vernalo

/*
 * Turns one text into its scrubbed form in steps: the text is split into characters with folded
 * digits, the enabled detectors and custom patterns collect spans over those characters, the spans
 * are merged, and the merged stretches are cut out of the original bytes. Custom patterns report
 * UTF-16 offsets, so characterAt converts their matches to the character positions the built-in
 * detectors already use. Spans are half-open, and replace relies on merge having sorted them and
 * made them disjoint.
 */
#include "recording/privacy/VernaloPIITextScanner.hpp"

#include <unicode/utf16.h>

#include <algorithm>
#include <functional>

#include "recording/privacy/VernaloPIIDetectors.hpp"
#include "recording/privacy/VernaloPIIText.hpp"

namespace vernalo {
namespace {

using pii::Span;
using pii::Spans;
using Rule = VernaloPIIRuleSet::Rule;

// The number of characters before UTF-16 offset `unit`, rounding into the character that holds it:
// down for a start, up for an end, so a match that ends inside a character hides all of it. None
// when the offset lies outside the text or splits a surrogate pair.
std::optional<std::size_t> characterAt(const pii::Utf16Text& folded, std::int32_t unit,
                                       bool roundUp) {
  const auto units = static_cast<std::int32_t>(folded.units.size());
  if (unit < 0 || unit > units) return std::nullopt;
  if (unit > 0 && unit < units && U16_IS_TRAIL(folded.units[static_cast<std::size_t>(unit)]) &&
      U16_IS_LEAD(folded.units[static_cast<std::size_t>(unit) - 1])) {
    return std::nullopt;
  }
  const auto& offsets = folded.offsets;
  // With offsets {0, 1, 3, 4}, unit 2 lies inside character 1: lower_bound stops at index 2, so a
  // start becomes 1 and an end becomes 2, and the span covers the whole character.
  auto at = std::lower_bound(offsets.begin(), offsets.end(), unit);
  if (at != offsets.end() && *at == unit) return static_cast<std::size_t>(at - offsets.begin());
  const auto after = static_cast<std::size_t>(at - offsets.begin());  // offsets[after - 1] < unit
  return roundUp ? after : after - 1;
}

struct CustomOutcome {
  Spans spans;
  bool limitReached = false;
};

CustomOutcome customSpans(std::string_view text, const pii::Characters& chars,
                          const VernaloPIIRuleSet& rules) {
  CustomOutcome out;
  if (rules.compiled.empty()) return out;
  // Retired patterns alone are no reason to build the UTF-16 copy.
  bool anyLive = false;
  for (const auto& pattern : rules.compiled) anyLive = anyLive || !pattern->retired();
  if (!anyLive) return out;
  const pii::Utf16Text folded = pii::joinFolded(text, chars);
  for (const auto& pattern : rules.compiled) {
    auto run = pattern->forEachMatch(folded.units, [&](std::int32_t start, std::int32_t end) {
      auto from = characterAt(folded, start, false);
      auto to = characterAt(folded, end, true);
      // A match with an offset that has no character position is dropped, as is an empty match on
      // a character boundary, where from equals to.
      if (from && to && *from < *to) out.spans.push_back({*from, *to});
    });
    if (run == VernaloPIICustomPattern::Run::limitReached) out.limitReached = true;
  }
  return out;
}

Spans merge(Spans spans) {
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Span& a, const Span& b) { return a.start < b.start; });
  Spans merged;
  for (const Span& span : spans) {
    // Touching spans are joined too: {0, 3} and {3, 5} become {0, 5} and leave one "***", not two.
    // The max keeps the longer end when a span lies inside the one before.
    if (!merged.empty() && merged.back().end >= span.start) {
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

std::string replace(std::string_view text, const pii::Characters& chars, const Spans& merged) {
  std::string out;
  out.reserve(text.size());
  std::size_t cursor = 0;  // a byte offset
  for (const Span& span : merged) {
    const std::size_t from = chars[span.start].begin;
    out.append(text.substr(cursor, from - cursor));
    out.append("***");
    // The end is exclusive, so the last hidden character is end - 1; an empty span would break
    // this.
    cursor = chars[span.end - 1].end;
  }
  out.append(text.substr(cursor));
  return out;
}

}  // namespace

VernaloPIITextScanner::Result VernaloPIITextScanner::scrub(std::string_view text,
                                                           const VernaloPIIRuleSet& rules) {
  Result result;
  if (text.empty()) return result;
  const pii::Characters chars = pii::foldDigits(text, *rules.graphemeBreaks);
  Spans spans;
  auto collect = [&](Rule rule, Spans found) {
    if (found.empty()) return;
    result.matches[rule] += static_cast<std::int64_t>(found.size());
    spans.insert(spans.end(), found.begin(), found.end());
  };
  // The order here does not affect the result: counts are kept per rule and merge sorts the spans.
  static constexpr std::pair<Rule, Spans (*)(const pii::Characters&)> kDetectors[] = {
      {Rule::email, &pii::emailSpans},
      {Rule::iban, &pii::ibanSpans},
      {Rule::card, &pii::cardSpans},
      {Rule::phone, &pii::phoneSpans},
      {Rule::nationalID, &pii::nationalIDSpans},
      {Rule::ip, &pii::ipSpans}};
  for (const auto& [rule, detector] : kDetectors) {
    if (rules.isEnabled(rule)) collect(rule, detector(chars));
  }
  if (rules.isEnabled(Rule::custom)) {
    CustomOutcome custom = customSpans(text, chars, rules);
    result.sensitive = custom.limitReached;
    collect(Rule::custom, std::move(custom.spans));
  }
  result.text = spans.empty() ? std::string(text) : replace(text, chars, merge(std::move(spans)));
  return result;
}

}  // namespace vernalo

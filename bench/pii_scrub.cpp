// The personal-data scan of one phone screen's texts: 200 texts (titles, list rows, prices, dates,
// a few with accents or emoji; one in ten holds an e-mail address or a card number), scanned with
// every rule in force and one custom pattern. Two measurements, each beside ICU's bare search of
// that same custom pattern over the same texts (one matcher reset per text, the texts already in
// UTF-16) in the same run:
//   BM_ScrubColdVsBareSearch     every text scanned afresh (a new screen);
//   BM_ScrubCachedVsBareSearch   every text answered by the verdict cache (an unchanged screen).
// "ratio" = scan / bare search: what the seven detectors, the grapheme split and the replacement
// cost in units of a single ICU search.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "Interleaved.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/privacy/VernaloPIIRuleSet.hpp"
#include "recording/privacy/VernaloPIITextScanner.hpp"
#include "recording/privacy/VernaloPIIVerdictCache.hpp"

namespace {

using namespace vernalo;

constexpr const char* kCustomPattern = "(?i)\\border[- ]?\\d{6}\\b";

std::vector<std::string> phoneScreenTexts() {
  const char* rows[] = {"Inbox",
                        "Settings",
                        "Café Rosé, Zürich",
                        "Order 482913 shipped",
                        "Tomorrow at 9:41",
                        "Jane Appleseed",
                        "3 new messages 📬",
                        "Total: €24.90",
                        "Tap to see details",
                        "Free delivery over $50"};
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) {
    std::string text = rows[i % 10];
    text += " #" + std::to_string(i);
    if (i % 20 == 5) text = "Reply to jane.doe" + std::to_string(i) + "@example.com today";
    if (i % 20 == 15) text = "Paid with 4111 1111 1111 1111 on " + std::to_string(i) + " May";
    texts.push_back(std::move(text));
  }
  return texts;
}

// ICU alone: one compiled pattern, one matcher reset to each text, every match found.
class BareSearch {
 public:
  explicit BareSearch(const std::vector<std::string>& texts) {
    for (const auto& text : texts) texts_.push_back(icu::UnicodeString::fromUTF8(text));
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    pattern_.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kCustomPattern), 0, where, status));
    matcher_.reset(pattern_->matcher(status));
  }
  std::int64_t run() {
    std::int64_t found = 0;
    UErrorCode status = U_ZERO_ERROR;
    for (const auto& text : texts_) {
      matcher_->reset(text);
      while (matcher_->find(status)) ++found;
    }
    return found;
  }

 private:
  std::vector<icu::UnicodeString> texts_;
  std::unique_ptr<icu::RegexPattern> pattern_;
  std::unique_ptr<icu::RegexMatcher> matcher_;
};

void BM_ScrubColdVsBareSearch(benchmark::State& state) {
  const auto texts = phoneScreenTexts();
  VernaloScreenRecordingTelemetry telemetry;
  const VernaloPIIRuleSet rules({}, {kCustomPattern}, telemetry);
  BareSearch bare(texts);
  std::int64_t stretches = 0;
  bench::interleaved(
      state, 1,
      [&] {
        for (const auto& text : texts) {
          auto result = VernaloPIITextScanner::scrub(text, rules);
          for (const auto& [rule, count] : result.matches) stretches += count;
          benchmark::DoNotOptimize(result);
        }
      },
      [&] { benchmark::DoNotOptimize(bare.run()); });
  state.counters["texts"] = static_cast<double>(texts.size());
  state.counters["stretches_per_screen"] =
      static_cast<double>(stretches) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ScrubColdVsBareSearch)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_ScrubCachedVsBareSearch(benchmark::State& state) {
  const auto texts = phoneScreenTexts();
  VernaloScreenRecordingTelemetry telemetry;
  const VernaloPIIRuleSet rules({}, {kCustomPattern}, telemetry);
  VernaloPIIVerdictCache cache;
  for (const auto& text : texts) cache.scrub(text, rules);
  BareSearch bare(texts);
  bench::interleaved(
      state, 1,
      [&] {
        for (const auto& text : texts) benchmark::DoNotOptimize(&cache.scrub(text, rules));
      },
      [&] { benchmark::DoNotOptimize(bare.run()); });
  state.counters["texts"] = static_cast<double>(texts.size());
}
BENCHMARK(BM_ScrubCachedVsBareSearch)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

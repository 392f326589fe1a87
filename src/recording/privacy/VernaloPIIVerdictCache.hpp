#pragma once
// The scan results of the texts a frame processor has already seen, so an unchanged screen costs
// one lookup per text. Keyed by the text alone: every stored result was computed with the rule set
// in force, and the owner empties the cache (`clear`) whenever it applies a changed rule set. At
// most 512 texts; a new text beyond them empties the whole cache first (no recency bookkeeping).
//
// Threads: no lock; its one owner uses it on one queue.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "recording/privacy/VernaloPIITextScanner.hpp"

namespace vernalo {

class VernaloPIIVerdictCache {
 public:
  using Scan =
      std::function<VernaloPIITextScanner::Result(std::string_view, const VernaloPIIRuleSet&)>;
  static constexpr std::size_t kCapacity = 512;

  // `scan` is what a miss runs; by default the text scanner.
  explicit VernaloPIIVerdictCache(Scan scan = &VernaloPIITextScanner::scrub);

  // The stored result of `text`, else the scan of it with `rules`, stored. Never fails.
  // The reference holds until the next call.
  const VernaloPIITextScanner::Result& scrub(std::string_view text, const VernaloPIIRuleSet& rules);

  // Forgets every result (the rule set changed).
  void clear() { verdicts_.clear(); }
  std::size_t size() const { return verdicts_.size(); }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  Scan scan_;
  std::unordered_map<std::string, VernaloPIITextScanner::Result, TextHash, std::equal_to<>>
      verdicts_;
};

}  // namespace vernalo

#pragma once
// Finds personal data in captured text and replaces each stretch found with "***": e-mail
// addresses, IBANs (mod-97 check), payment cards (Luhn check), phone numbers, national identity
// numbers, dotted-quad IP addresses and the service's custom expressions, as the rule set enables
// them. Detection reads a copy whose Arabic-Indic digits are folded to ASCII; the replacement is
// made in the input, so everything not replaced stays byte for byte as it was.
//
// A custom expression that reaches ICU's match limit on a text is retired for good (see
// VernaloPIICustomPattern) and the text is reported `sensitive`: its owner hides it whole. The
// other detectors still run on that text.
//
// Threads: no state of its own; any thread, concurrently. Never fails.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "recording/privacy/VernaloPIIRuleSet.hpp"

namespace vernalo {

struct VernaloNodeAttributes;
class VernaloPIIVerdictCache;

class VernaloPIITextScanner {
 public:
  using Counts = std::map<VernaloPIIRuleSet::Rule, std::int64_t>;

  struct Result {
    // The text with every merged stretch replaced by "***"; the input itself when none was found.
    std::string text;
    // Per rule that found anything, the number of stretches its detector found before merging.
    Counts matches;
    // A custom expression stopped on a match limit while reading this text, so a stretch of it
    // may have gone unfound: the text is to be hidden whole.
    bool sensitive = false;

    bool operator==(const Result&) const = default;
  };

  VernaloPIITextScanner() = delete;

  static Result scrub(std::string_view text, const VernaloPIIRuleSet& rules);

  // Scans the clear-text fields of `root` and of every node below it, depth first, through `cache`
  // when one is given, and writes the cleaned texts back; a field whose scan is `sensitive`
  // becomes "***". A node is rewritten only when one of its fields changed. Returns the stretches
  // found per rule over the whole tree. Same thread rules as the cache's.
  static Counts scrubTree(VernaloNodeAttributes& root, const VernaloPIIRuleSet& rules,
                          VernaloPIIVerdictCache* cache);
};

}  // namespace vernalo

#pragma once
// A name pattern with "*" wildcards, held as the pieces between its stars (empty pieces kept, so a
// pattern always has at least two parts): "*Cell" is ("", "Cell"), "*Card*" is ("", "Card", "").
//
// Matching is literal and case-sensitive: the name starts with the first part, each non-empty
// middle part is found in order after the previous one, and what remains ends with the last part.
// Prefix, middle parts and suffix never overlap, so "AB*B" does not match "AB" but matches "ABB".
// Plain value, any thread.

#include <string>
#include <string_view>
#include <vector>

namespace vernalo {

struct VernaloWildcard {
  std::vector<std::string> parts;

  // The pieces of `pattern` between its "*" characters.
  static VernaloWildcard parse(std::string_view pattern);

  bool matches(std::string_view name) const;

  bool operator==(const VernaloWildcard&) const = default;
};

}  // namespace vernalo

/*
 * Splits a pattern at its stars and matches a name by consuming the prefix, then each middle
 * piece, and testing the suffix on what is left.
 */
#include "recording/privacy/VernaloWildcard.hpp"

namespace vernalo {

VernaloWildcard VernaloWildcard::parse(std::string_view pattern) {
  VernaloWildcard wildcard;
  std::size_t start = 0;
  for (;;) {
    const std::size_t star = pattern.find('*', start);
    if (star == std::string_view::npos) {
      wildcard.parts.emplace_back(pattern.substr(start));
      return wildcard;
    }
    wildcard.parts.emplace_back(pattern.substr(start, star - start));
    start = star + 1;
  }
}

bool VernaloWildcard::matches(std::string_view name) const {
  if (parts.empty()) return false;
  if (!name.starts_with(parts.front())) return false;
  std::string_view rest = name.substr(parts.front().size());
  // Without a star there is one part, and only the exact name matches.
  if (parts.size() == 1) return rest.empty();
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    const std::size_t found = rest.find(parts[i]);
    if (found == std::string_view::npos) return false;
    // Taking the earliest occurrence leaves the longest rest for later pieces, so no backtracking
    // is needed.
    rest = rest.substr(found + parts[i].size());
  }
  return rest.size() >= parts.back().size() && rest.ends_with(parts.back());
}

}  // namespace vernalo

#pragma once
// The settings' mask and unmask class lists in resolved form: names without "*" looked up in the
// class registry once per resolution, names with "*" kept as wildcard patterns matched against the
// names of a view's class chain (memoised per view class). A name that resolves to no class is
// listed in `unresolved` for the caller to report and otherwise matches nothing.
//
// Threads: main only, inside capture passes (the caches take no lock).

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/ClassInfo.hpp"
#include "recording/privacy/VernaloClassPatternCache.hpp"
#include "recording/privacy/VernaloWildcard.hpp"

namespace vernalo {

struct VernaloMaskClassRules {
  std::vector<std::shared_ptr<const platform::ClassInfo>> mask;
  std::vector<std::shared_ptr<const platform::ClassInfo>> unmask;
  // Names without "*" that resolved to no class: the mask list's, then the unmask list's.
  std::vector<std::string> unresolved;
  std::vector<VernaloWildcard> maskPatterns;
  std::vector<VernaloWildcard> unmaskPatterns;
  std::shared_ptr<VernaloClassPatternCache> maskPatternHits =
      std::make_shared<VernaloClassPatternCache>();
  std::shared_ptr<VernaloClassPatternCache> unmaskPatternHits =
      std::make_shared<VernaloClassPatternCache>();

  // No names, two new empty caches.
  static VernaloMaskClassRules empty() { return {}; }

  // Resolves the two lists as given (order and duplicates kept) against `registry`.
  static VernaloMaskClassRules resolve(
      const std::vector<std::string>& maskNames, const std::vector<std::string>& unmaskNames,
      const platform::ClassRegistry& registry = platform::ClassRegistry::shared());

  // Whether a view of class `cls` matches the mask, respectively unmask, list: a kind of one of
  // the resolved classes, else a pattern matching a name of its class chain.
  bool matchesMask(const platform::ClassInfo& cls) const;
  bool matchesUnmask(const platform::ClassInfo& cls) const;
};

}  // namespace vernalo

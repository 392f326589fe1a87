/*
 * Sorts configured names into classes, patterns and leftovers, then tests a class against the
 * result. Resolved classes are tried first because that needs no cache; patterns follow, with the
 * answer remembered per class. The mask and unmask lists share the helpers but not the cache,
 * whose key is the class alone.
 */
#include "recording/privacy/VernaloMaskClassRules.hpp"

namespace vernalo {
namespace {

void resolveList(const std::vector<std::string>& names, const platform::ClassRegistry& registry,
                 std::vector<std::shared_ptr<const platform::ClassInfo>>& classes,
                 std::vector<VernaloWildcard>& patterns, std::vector<std::string>& unresolved) {
  for (const auto& name : names) {
    if (name.find('*') != std::string::npos) {
      patterns.push_back(VernaloWildcard::parse(name));
    } else if (auto cls = registry.lookup(name)) {
      classes.push_back(std::move(cls));
    } else {
      // Only the name is kept, so a class registered later matches nothing until the lists are
      // resolved again.
      unresolved.push_back(name);
    }
  }
}

bool matchesList(const platform::ClassInfo& cls,
                 const std::vector<std::shared_ptr<const platform::ClassInfo>>& classes,
                 const std::vector<VernaloWildcard>& patterns, VernaloClassPatternCache& cache) {
  for (const auto& listed : classes) {
    if (cls.isSubclassOf(*listed)) return true;
  }
  if (patterns.empty()) return false;
  // A remembered miss also ends the search here, so the chain is not walked again for a class that
  // matched nothing.
  if (auto known = cache.find(&cls)) return *known;
  bool hit = false;
  // Walks up from the class itself: `Foo*` misses a class `Bar` by its own name but hits through
  // its superclass `FooBase`.
  for (const platform::ClassInfo* link = &cls; link != nullptr && !hit;
       link = link->superclass.get()) {
    for (const auto& pattern : patterns) {
      if (pattern.matches(link->name)) {
        hit = true;
        break;
      }
    }
  }
  cache.store(&cls, hit);
  return hit;
}

}  // namespace

VernaloMaskClassRules VernaloMaskClassRules::resolve(const std::vector<std::string>& maskNames,
                                                     const std::vector<std::string>& unmaskNames,
                                                     const platform::ClassRegistry& registry) {
  VernaloMaskClassRules rules;
  resolveList(maskNames, registry, rules.mask, rules.maskPatterns, rules.unresolved);
  resolveList(unmaskNames, registry, rules.unmask, rules.unmaskPatterns, rules.unresolved);
  return rules;
}

bool VernaloMaskClassRules::matchesMask(const platform::ClassInfo& cls) const {
  return matchesList(cls, mask, maskPatterns, *maskPatternHits);
}

bool VernaloMaskClassRules::matchesUnmask(const platform::ClassInfo& cls) const {
  return matchesList(cls, unmask, unmaskPatterns, *unmaskPatternHits);
}

}  // namespace vernalo

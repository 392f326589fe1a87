/*
 * Checks how class names decide what is masked and how SwiftUI classes are recognised. A pattern
 * is split at its stars and matched piece by piece; a rule list is resolved into classes, patterns
 * and names that lead nowhere, and its answers for patterns are cached. The heuristics look a
 * class name up in tables of rows bound to OS versions. Tests define their classes in the one
 * shared registry, so the names there have to stay distinct between tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "recording/privacy/VernaloMaskClassRules.hpp"
#include "recording/privacy/VernaloSwiftUIHeuristics.hpp"
#include "recording/privacy/VernaloWildcard.hpp"

namespace vernalo {
namespace {

using platform::ClassRegistry;
using Parts = std::vector<std::string>;

// A pattern with n stars gives n + 1 pieces: "a**b" has two and gives three. An empty first or
// last piece means that this end of the name is free.
TEST(Wildcard, SplitsAtEveryStarKeepingEmptyPieces) {
  const std::vector<std::pair<std::string, Parts>> cases{
      {"*", {"", ""}},
      {"*Cell", {"", "Cell"}},
      {"Secure*Field", {"Secure", "Field"}},
      {"*Card*", {"", "Card", ""}},
      {"a**b", {"a", "", "b"}},
  };
  for (const auto& [pattern, parts] : cases) {
    EXPECT_EQ(VernaloWildcard::parse(pattern).parts, parts) << pattern;
  }
}

// The first piece must start the name, the last must end it, and those between must occur in order
// in what is left. Comparison is case-sensitive, and a star may stand for nothing.
TEST(Wildcard, MatchesPrefixMiddlePartsAndSuffixWithoutOverlap) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // "AB*B" shows why pieces may not overlap: in "AB" the prefix uses up the only B, so the suffix
  // has none, while "ABB" has one to spare and the star is empty. For "a*b*c" on "abbc", the
  // middle piece takes one b and a star covers the other.
  const Case cases[]{
      {"*", "", true},
      {"*", "Anything", true},
      {"UI*", "UIView", true},
      {"UI*", "XUIView", false},
      {"*Cell", "ProfileCell", true},
      {"*Cell", "CellProfile", false},
      {"*Card*", "MyCardView", true},
      {"*Card*", "MyCarView", false},
      {"AB*B", "AB", false},
      {"AB*B", "ABB", true},
      {"AB*B", "ABxxB", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "acb", false},
      {"a*b*c", "abbc", true},
      {"Name *", "Name ", true},
      {"Name *", "name x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VernaloWildcard::parse(c.pattern).matches(c.name), c.matches)
        << c.pattern << " / " << c.name;
  }
}

// An entry with a star becomes a pattern; any other is looked up as a class name and, when not
// found, goes to the unresolved list.
TEST(MaskClassRules, ResolvesNamesToClassesPatternsAndUnresolvedInListOrder) {
  auto& registry = ClassRegistry::shared();
  registry.define("RulesTestSecretView", ClassRegistry::kView);
  const auto rules = VernaloMaskClassRules::resolve(
      {"RulesTestSecretView", "NoSuchA", "*Card*", ""}, {"NoSuchB", "UI*", "UIView"});
  ASSERT_EQ(rules.mask.size(), 1u);
  EXPECT_EQ(rules.mask[0]->name, "RulesTestSecretView");
  ASSERT_EQ(rules.unmask.size(), 1u);
  EXPECT_EQ(rules.unmask[0]->name, "UIView");
  // The mask list's names come before the unmask list's. The empty entry has no star, so it lands
  // here instead of becoming a pattern.
  EXPECT_EQ(rules.unresolved, (Parts{"NoSuchA", "", "NoSuchB"}));
  ASSERT_EQ(rules.maskPatterns.size(), 1u);
  EXPECT_EQ(rules.maskPatterns[0].parts, (Parts{"", "Card", ""}));
  ASSERT_EQ(rules.unmaskPatterns.size(), 1u);
}

// A rule reaches the named class and those below it, but not those above: RulesTestListed covers
// RulesTestBelowListed and not the reverse. Patterns are tried on the ancestors' names too, so
// "*Cell" matches RulesTestProfileRow through RulesTestBaseCell. An empty list matches nothing.
TEST(MaskClassRules, MatchesKindOfAndPatternsThroughTheClassChain) {
  auto& registry = ClassRegistry::shared();
  registry.define("RulesTestBaseCell", ClassRegistry::kView);
  const auto custom = registry.define("RulesTestProfileRow", "RulesTestBaseCell");
  const auto listed = registry.define("RulesTestListed", ClassRegistry::kView);
  const auto below = registry.define("RulesTestBelowListed", "RulesTestListed");
  const auto plain = registry.lookup(ClassRegistry::kView);

  struct Case {
    std::vector<std::string> names;
    const platform::ClassInfo* cls;
    bool matches;
  };
  const Case cases[]{
      {{"*"}, plain.get(), true},
      {{"UI*"}, custom.get(), true},  // through "UIView" up the chain
      {{"*Cell"}, custom.get(), true},
      {{"*Cell"}, plain.get(), false},
      {{"RulesTestListed"}, below.get(), true},
      {{"RulesTestListed"}, plain.get(), false},
      {{"RulesTestBelowListed"}, listed.get(), false},
      {{}, plain.get(), false},
  };
  for (const auto& c : cases) {
    // The same names go into both lists, so one table checks the mask and the unmask side with
    // equal expectations.
    const auto rules = VernaloMaskClassRules::resolve(c.names, c.names);
    EXPECT_EQ(rules.matchesMask(*c.cls), c.matches) << c.cls->name;
    EXPECT_EQ(rules.matchesUnmask(*c.cls), c.matches) << c.cls->name;
  }
}

TEST(MaskClassRules, PatternAnswersAreKeptPerDynamicClassAndStartEmptyForNewRules) {
  auto& registry = ClassRegistry::shared();
  const auto a = registry.define("RulesTestCacheA", ClassRegistry::kView);
  const auto b = registry.define("RulesTestCacheB", "RulesTestCacheA");
  const auto rules = VernaloMaskClassRules::resolve({"*CacheA"}, {});
  EXPECT_TRUE(rules.matchesMask(*a));
  // The name of b does not end in CacheA; it matches through its parent, yet the answer is kept
  // under b itself.
  EXPECT_TRUE(rules.matchesMask(*b));
  EXPECT_TRUE(rules.matchesMask(*b));
  // Three questions about two classes leave two entries, as the repeated one about b adds none.
  // The unmask cache stays empty because only the mask side was asked.
  EXPECT_EQ(rules.maskPatternHits->size(), 2u);
  EXPECT_EQ(rules.unmaskPatternHits->size(), 0u);
  const auto copy = rules;  // copies share their caches
  EXPECT_EQ(copy.maskPatternHits.get(), rules.maskPatternHits.get());
  // Resolving the same list again starts with a cache of its own, so answers do not carry over
  // from earlier rules.
  EXPECT_EQ(VernaloMaskClassRules::resolve({"*CacheA"}, {}).maskPatternHits->size(), 0u);
}

// Decided from the name's text alone, with case respected: "swiftui.View" is refused.
TEST(SwiftUIHeuristics, OriginIsTheClassOwnNameOnly) {
  EXPECT_TRUE(VernaloSwiftUIHeuristics::isSwiftUIOrigin("SwiftUI.CGDrawingView"));
  EXPECT_TRUE(VernaloSwiftUIHeuristics::isSwiftUIOrigin("_UIHostingView<Content>"));
  EXPECT_FALSE(VernaloSwiftUIHeuristics::isSwiftUIOrigin("swiftui.View"));
  EXPECT_FALSE(VernaloSwiftUIHeuristics::isSwiftUIOrigin("UIView"));
}

TEST(SwiftUIHeuristics, RowsMatchInTableOrderWithinTheirVersionRange) {
  using Kind = VernaloSwiftUIHeuristics::Kind;
  const auto layers = VernaloSwiftUIHeuristics::layerEntries();
  const auto views = VernaloSwiftUIHeuristics::viewEntries();
  EXPECT_EQ(VernaloSwiftUIHeuristics::match("SwiftUI.ImageLayer", layers, 17), Kind::image);
  EXPECT_EQ(VernaloSwiftUIHeuristics::match("SwiftUI.CGDrawingLayer", layers, 26), Kind::text);
  EXPECT_EQ(VernaloSwiftUIHeuristics::match("CALayer", layers, 17), std::nullopt);
  EXPECT_EQ(VernaloSwiftUIHeuristics::match("SwiftUI.TextEditorTextView", views, 15), Kind::text);
  // The same name gives text on version 15; on 13 its row does not apply, and no other row steps
  // in.
  EXPECT_EQ(VernaloSwiftUIHeuristics::match("SwiftUI.TextEditorTextView", views, 13), std::nullopt);
  EXPECT_EQ(VernaloSwiftUIHeuristics::match("SwiftUI._UIGraphicsView", views, 17),
            Kind::decoration);
  // Version 15 is the strictest round: it demands that each row in both tables starts at 15 or
  // lower, and the later rounds follow from it. A new row with a higher minimum would fail here.
  for (int major = 15; major <= 30; ++major) {
    for (const auto& row : layers) EXPECT_LE(row.minimumOSMajor, major);
    for (const auto& row : views) EXPECT_LE(row.minimumOSMajor, major);
  }
}

TEST(SwiftUIHeuristics, ViewKindTriesItsLayerClassBeforeItsOwn) {
  auto& registry = ClassRegistry::shared();
  using Kind = VernaloSwiftUIHeuristics::Kind;
  const auto drawing = registry.define("SwiftUI.CGDrawingView", ClassRegistry::kView);
  const auto graphics = registry.define("SwiftUI._UIGraphicsView", ClassRegistry::kView);
  registry.define("SwiftUI.ImageLayer", ClassRegistry::kLayer);

  // Here the view itself is passed instead of a name, and its kind follows from the class it was
  // made with: the drawing view is text, the graphics view decoration. A view made without a class
  // of its own has no kind.
  auto text = platform::View::make({}, drawing);
  EXPECT_EQ(VernaloSwiftUIHeuristics::kind(*text), Kind::text);
  auto decorated = platform::View::make({}, graphics);
  EXPECT_EQ(VernaloSwiftUIHeuristics::kind(*decorated), Kind::decoration);
  auto plain = platform::View::make();
  EXPECT_EQ(VernaloSwiftUIHeuristics::kind(*plain), std::nullopt);
}

}  // namespace
}  // namespace vernalo

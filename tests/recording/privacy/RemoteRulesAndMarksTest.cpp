/*
 * Exercises two independent ways of choosing which views a screen recording hides. Remote rules
 * are compiled once from tag lists and rule structs into a mask list and an unmask list; each view
 * is then read into an element, and the element is matched together with the current screen. Marks
 * need no rules: they come from the view's own properties and its accessibility identifier. Both
 * ways answer mask and unmask separately, so one view can be given both.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/controls/Button.hpp"
#include "platform/ui/controls/ImageView.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "recording/control/VernaloScreenRecordingPrivacyRule.hpp"
#include "recording/privacy/VernaloRemoteMaskRules.hpp"
#include "recording/privacy/VernaloScreenRecordingTags.hpp"

namespace vernalo {
namespace {

using platform::View;
using Rule = VernaloScreenRecordingPrivacyRule;

// Leaving out the screens gives a rule that applies on every screen, which most tests here rely on
// when they match against an empty screen.
Rule rule(Rule::Action action, Rule::Target target, Rule::Match match, const std::string& value,
          const std::optional<std::vector<std::string>>& screens = std::nullopt) {
  return Rule{action, target, match, value, screens};
}

std::shared_ptr<View> taggedView(const std::optional<std::string>& identifier) {
  auto view = View::make();
  view->setAccessibilityIdentifier(identifier);
  return view;
}

// Tags take entries 0 and 1, the mask rules follow in their given order, and the unmask rule goes
// to its own list. A star makes a wildcard only in a tag or a `matches` value, so "Total" stays a
// plain string. The description flag is set by the unmask rule alone, which shows that the read
// flags cover both lists.
TEST(RemoteMaskRules, CompilesTagsBeforeRulesAndSetsReadFlags) {
  const auto rules = VernaloRemoteMaskRules::compile(
      {"card*", "pin"}, {},
      {rule(Rule::Action::mask, Rule::Target::text, Rule::Match::matches, "Name *"),
       rule(Rule::Action::mask, Rule::Target::role, Rule::Match::equals, "a*b"),
       rule(Rule::Action::unmask, Rule::Target::description, Rule::Match::matches, "Total")});
  ASSERT_EQ(rules.maskEntries().size(), 4u);
  EXPECT_TRUE(std::holds_alternative<VernaloWildcard>(rules.maskEntries()[0].matcher));
  EXPECT_EQ(std::get<std::string>(rules.maskEntries()[1].matcher), "pin");
  EXPECT_TRUE(std::holds_alternative<VernaloWildcard>(rules.maskEntries()[2].matcher));
  EXPECT_EQ(std::get<std::string>(rules.maskEntries()[3].matcher), "a*b");  // Equals is literal
  ASSERT_EQ(rules.unmaskEntries().size(), 1u);
  EXPECT_EQ(std::get<std::string>(rules.unmaskEntries()[0].matcher), "Total");
  EXPECT_TRUE(rules.readsTag() && rules.readsRole() && rules.readsText() &&
              rules.readsDescription());
  const auto none = VernaloRemoteMaskRules::compile({}, {}, {});
  EXPECT_FALSE(none.readsTag() || none.readsRole() || none.readsText() || none.readsDescription());
}

// A bare star still needs an identifier to match: an empty string counts as having none, just like
// a missing one.
TEST(RemoteMaskRules, StarTagMasksEveryViewWithAnIdentifier) {
  const auto rules = VernaloRemoteMaskRules::compile({"*"}, {}, {});
  const VernaloMaskScreen screen{"Home", std::nullopt};
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {"anything", true}, {"", false}, {std::nullopt, false}};
  for (const auto& [identifier, masked] : cases) {
    const auto view = taggedView(identifier);
    EXPECT_EQ(rules.masks(rules.element(*view), screen), masked) << identifier.value_or("none");
    EXPECT_FALSE(rules.unmasks(rules.element(*view), screen));
  }
}

TEST(RemoteMaskRules, RolesComeFromTheControlClassesAndTextFromTheirContent) {
  const auto rules = VernaloRemoteMaskRules::compile(
      {}, {},
      {rule(Rule::Action::mask, Rule::Target::role, Rule::Match::equals, "TextField"),
       rule(Rule::Action::mask, Rule::Target::role, Rule::Match::equals, "Checkbox"),
       rule(Rule::Action::unmask, Rule::Target::text, Rule::Match::matches, "Pay *")});
  const VernaloMaskScreen screen;
  auto textView = platform::TextView::make();
  auto field = platform::TextField::make();
  auto label = platform::Label::make({}, "Pay now");
  auto button = platform::Button::make();
  // The trailing space matters. "Pay *" needs the four characters "Pay " and lets the star stand
  // for nothing, so a title trimmed to "Pay" would no longer match.
  button->setTitle("Pay ", platform::ControlState::normal);
  auto image = platform::ImageView::make();

  // Neither control has text or an identifier here, so only the role taken from its class can mask
  // it.
  EXPECT_TRUE(rules.masks(rules.element(*textView), screen));
  EXPECT_TRUE(rules.masks(rules.element(*field), screen));
  EXPECT_FALSE(rules.masks(rules.element(*label), screen));
  EXPECT_EQ(rules.element(*image).roles, std::vector<std::string>{"Image"});
  EXPECT_TRUE(rules.unmasks(rules.element(*label), screen));
  EXPECT_TRUE(rules.unmasks(rules.element(*button), screen));
  EXPECT_EQ(VernaloRemoteMaskRules::text(*button), "Pay ");
  // A view with no text of its own gives no value rather than an empty string.
  EXPECT_EQ(VernaloRemoteMaskRules::text(*View::make()), std::nullopt);
}

// The parts before and after the star may not share characters. "a*a" needs at least two: "a"
// fails because its one letter cannot serve as both ends, "aa" passes with an empty middle, and
// "abca" passes with "bc" in the middle. Under `equals` the star is an ordinary character.
TEST(RemoteMaskRules, TextMatchersAreCaseSensitiveAndWildcardsNeedRoomForBothEnds) {
  struct Case {
    Rule::Match match;
    const char* value;
    const char* text;
    bool matches;
  };
  const Case cases[]{
      {Rule::Match::matches, "Secret", "Secret", true},
      {Rule::Match::matches, "Secret", "Secret!", false},
      {Rule::Match::matches, "Name *", "Name ", true},
      {Rule::Match::matches, "Name *", "Name Ada", true},
      {Rule::Match::matches, "Name *", "name Ada", false},
      {Rule::Match::matches, "a*a", "a", false},
      {Rule::Match::matches, "a*a", "aa", true},
      {Rule::Match::matches, "a*a", "abca", true},
      {Rule::Match::equals, "a*a", "aa", false},
      {Rule::Match::equals, "a*a", "a*a", true},
  };
  for (const auto& c : cases) {
    const auto rules = VernaloRemoteMaskRules::compile(
        {}, {}, {rule(Rule::Action::mask, Rule::Target::text, c.match, c.value)});
    auto label = platform::Label::make({}, std::string(c.text));
    EXPECT_EQ(rules.masks(rules.element(*label), {}), c.matches) << c.value << " / " << c.text;
  }
}

TEST(RemoteMaskRules, ScreenLimitedRulesApplyOnTheirNameOrAddressOnly) {
  const auto rules = VernaloRemoteMaskRules::compile(
      {}, {},
      {rule(Rule::Action::mask, Rule::Target::tag, Rule::Match::equals, "pin",
            std::vector<std::string>{" Checkout ", "app://account"})});
  const auto view = taggedView("pin");
  // One element serves all the cases, since the screen is passed separately at match time.
  const auto element = rules.element(*view);
  const std::vector<std::pair<VernaloMaskScreen, bool>> cases{
      {{"Checkout", std::nullopt}, true},      {{"Home", "app://account"}, true},
      {{std::nullopt, "app://account"}, true}, {{"Home", "app://home"}, false},
      {{std::nullopt, std::nullopt}, false},
  };
  for (const auto& [screen, applies] : cases) {
    EXPECT_EQ(rules.masks(element, screen), applies)
        << screen.name.value_or("-") << " " << screen.href.value_or("-");
  }
}

// Answers through the getter alone and stores no mark, so a reader that looked only at stored
// marks would miss it.
struct OwnMaskView : View {
  bool screenRecordingMask() const override { return true; }
};

// Each side is true when either its property or the identifier asks for it. The identifier is
// searched for the marker as a case-sensitive substring. The unmask marker does not set mask by
// accident, because "un" breaks up the text "screen-recording-mask".
TEST(ScreenRecordingTags, PropertyAndIdentifierMarksCombine) {
  struct Case {
    bool mask;
    bool unmask;
    std::optional<std::string> identifier;
    VernaloScreenRecordingTags tags;
  };
  const Case cases[]{
      {false, false, std::nullopt, {false, false}},
      {false, false, "screen-recording-mask", {true, false}},
      {false, false, "screen-recording-unmask", {false, true}},
      {false, false, "a-screen-recording-mask-b screen-recording-unmask", {true, true}},
      {false, false, "prefix.screen-recording-mask.suffix", {true, false}},
      {false, false, "Screen-Recording-Mask", {false, false}},
      {true, false, "screen-recording-unmask", {true, true}},
      {true, true, "nothing", {true, true}},
  };
  for (const auto& c : cases) {
    auto view = View::make();
    view->setScreenRecordingMask(c.mask);
    view->setScreenRecordingUnmask(c.unmask);
    view->setAccessibilityIdentifier(c.identifier);
    EXPECT_EQ(screenRecordingTags(*view), c.tags) << c.identifier.value_or("none");
  }
}

// A mark has three states: never set, true and false. Setting false after true keeps a stored
// false instead of removing the mark, yet the tags treat it as no mask.
TEST(ScreenRecordingTags, FalseIsStoredAndSubclassGettersAreHonoured) {
  auto view = View::make();
  EXPECT_FALSE(view->marks().get(View::kScreenRecordingMaskMark).has_value());
  view->setScreenRecordingMask(true);
  view->setScreenRecordingMask(false);
  EXPECT_EQ(view->marks().get(View::kScreenRecordingMaskMark), false);
  EXPECT_FALSE(screenRecordingTags(*view).mask);

  auto own = std::make_shared<OwnMaskView>();
  EXPECT_TRUE(screenRecordingTags(*own).mask);

  // Layers carry their unmask mark through free functions, with the same rule: unset reads as
  // false, and an explicit false stays stored.
  auto layer = platform::Layer::make();
  EXPECT_FALSE(layerScreenRecordingUnmask(*layer));
  setLayerScreenRecordingUnmask(*layer, true);
  EXPECT_TRUE(layerScreenRecordingUnmask(*layer));
  setLayerScreenRecordingUnmask(*layer, false);
  EXPECT_EQ(layer->marks().get(kLayerScreenRecordingUnmaskMark), false);
}

}  // namespace
}  // namespace vernalo

// The order by which a record's privacy is judged against what the service asks, and the JSON
// form a record keeps its privacy in.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recording/control/VernaloPrivacyOrder.hpp"

namespace vernalo {
namespace {

using Snapshot = VernaloScreenRecordingSessionSnapshot;
using Rule = VernaloScreenRecordingPrivacyRule;
using Mode = VernaloScreenRecordingMode;
using Text = VernaloScreenRecordingTextPrivacy;
using Image = VernaloScreenRecordingImagePrivacy;
using Touch = VernaloScreenRecordingTouchPrivacy;

// Both sides of each row start from these settings, so a row differs only where its lambdas change
// a field.
Snapshot defaults() { return Snapshot::of(VernaloScreenRecordingSettings::defaults()); }

// Each call changes its own fresh copy, so a change made for one row cannot leak into another.
Snapshot with(const std::function<void(Snapshot&)>& change) {
  auto s = defaults();
  change(s);
  return s;
}

// Sets only the action and the value; the other fields stay as a default-constructed rule has
// them, so two rules built here are told apart by these two alone.
Rule rule(Rule::Action action, std::string value) {
  Rule r;
  r.action = action;
  r.value = std::move(value);
  return r;
}

// One row: a record made under `made`, the service asking for `asked`, and the first field on
// which the record is looser (none: kept).
struct Row {
  const char* name;
  Snapshot made;
  Snapshot asked;
  // The views point at string literals, which live for the whole program, so they stay valid after
  // the rows are copied or moved.
  std::optional<std::string_view> looser;
};

// Shared by three tests: a row added here is judged by the order, joins the transitivity check and
// must survive the trip through JSON. Its snapshots therefore have to be ones the JSON reader
// accepts.
std::vector<Row> rows() {
  const auto maskAll = with([](Snapshot& s) { s.privacyText = Text::maskAll; });
  const auto maskInputs = with([](Snapshot& s) { s.privacyText = Text::maskInputs; });
  const auto wireframe = with([](Snapshot& s) { s.mode = Mode::wireframe; });
  // Starts from mask all so that, set against maskAll, the text level ties and the class list
  // alone decides.
  const auto cardMasked = with([](Snapshot& s) {
    s.privacyText = Text::maskAll;
    s.maskViewClasses = {"LoyaltyCardView"};
  });
  return {
      {"equal", defaults(), defaults(), std::nullopt},
      {"screenshots against wireframes", defaults(), wireframe, "mode"},
      {"wireframes against screenshots", wireframe, defaults(), std::nullopt},
      {"allow against mask all", defaults(), maskAll, "privacyText"},
      {"mask inputs against mask all", maskInputs, maskAll, "privacyText"},
      {"mask all against mask inputs", maskAll, maskInputs, std::nullopt},
      {"images allowed against non-bundled masked", defaults(),
       with([](Snapshot& s) { s.privacyImages = Image::maskNonBundled; }), "privacyImages"},
      {"touches shown against hidden", defaults(),
       with([](Snapshot& s) { s.privacyTouch = Touch::hide; }), "privacyTouch"},
      {"a masked class missing", maskAll, cardMasked, "privacyMaskViewClasses"},
      {"more masked classes", with([](Snapshot& s) {
         // For masked classes the record may hold more than was asked: {"Other",
         // "LoyaltyCardView"} covers {"LoyaltyCardView"}, wherever the name stands in the list.
         s.privacyText = Text::maskAll;
         s.maskViewClasses = {"Other", "LoyaltyCardView"};
       }),
       cardMasked, std::nullopt},
      {"an unmasked class the answer keeps masked",
       with([](Snapshot& s) { s.unmaskViewClasses = {"Banner"}; }), defaults(),
       "privacyUnmaskViewClasses"},
      {"fewer unmasked classes", with([](Snapshot& s) { s.unmaskViewClasses = {"A"}; }),
       with([](Snapshot& s) {
         // Unmasked classes run the other way: the record's {"A"} has to lie within the asked
         // {"B", "A"}. The extra "B" would only reveal more, so the record is kept.
         s.unmaskViewClasses = {"B", "A"};
       }),
       std::nullopt},
      {"a masked tag missing", defaults(), with([](Snapshot& s) { s.maskTags = {"pin"}; }),
       "privacyMaskTags"},
      {"an unmasked tag the answer keeps masked",
       with([](Snapshot& s) { s.unmaskTags = {"hero"}; }), defaults(), "privacyUnmaskTags"},
      {"fewer mask rules", defaults(),
       with([](Snapshot& s) { s.rules = {rule(Rule::Action::mask, "card")}; }), "privacyRules"},
      {"an unmask rule the answer lacks",
       with([](Snapshot& s) { s.rules = {rule(Rule::Action::unmask, "logo")}; }), defaults(),
       "privacyRules"},
      {"the same rules in another order", with([](Snapshot& s) {
         // The lists hold the same two rules as [b, a] and [a, b]; neither side lacks one, so
         // position must not count as a difference.
         s.rules = {rule(Rule::Action::mask, "b"), rule(Rule::Action::mask, "a")};
       }),
       with([](Snapshot& s) {
         s.rules = {rule(Rule::Action::mask, "a"), rule(Rule::Action::mask, "b")};
       }),
       std::nullopt},
      {"a personal-data rule off that the answer has on",
       with([](Snapshot& s) { s.piiRules[VernaloPIIRule::email] = false; }), defaults(),
       "piiRules"},
      {"a personal-data rule off that the answer does not name", with([](Snapshot& s) {
         // The asked map is empty, yet iban still counts as on there, so a record with it off is
         // looser. Comparing only the rules that both maps name would miss this.
         s.piiRules = {{VernaloPIIRule::iban, false}};
       }),
       with([](Snapshot& s) { s.piiRules = {}; }), "piiRules"},
      {"a personal-data rule on that the answer has off", defaults(),
       with([](Snapshot& s) { s.piiRules[VernaloPIIRule::email] = false; }), std::nullopt},
      {"a custom pattern missing", defaults(),
       with([](Snapshot& s) { s.piiCustomPatterns = {"M-[0-9]+"}; }), "piiCustomPatterns"},
      {"stricter text but screenshots against wireframes", maskAll, wireframe, "mode"},
      {"neither: stricter text, fewer masked classes",
       with([](Snapshot& s) { s.privacyText = Text::maskAll; }),
       with([](Snapshot& s) { s.maskViewClasses = {"C"}; }), "privacyMaskViewClasses"},
  };
}

TEST(PrivacyOrder, TheFirstLooserFieldOfEachRow) {
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    // A kept row holds nullopt, which equals only another empty optional, so naming any field at
    // all fails that row.
    EXPECT_EQ(vernaloLooserField(row.made, row.asked), row.looser);
    // Ties the yes-or-no form to the field-naming form, so that the two cannot drift apart.
    EXPECT_EQ(vernaloIsLooser(row.made, row.asked), row.looser.has_value());
  }
}

// A partial order: every configuration is no looser than itself, and "no looser than" carries
// over from a to b to c, over every pair the table's configurations make.
TEST(PrivacyOrder, IsReflexiveAndTransitiveOverTheTablesConfigurations) {
  // The 23 rows give 46 snapshots, duplicates included, so the loops below visit at most 46 * 46 *
  // 46 = 97,336 triples. Each new row adds two snapshots and the work grows with the cube.
  std::vector<Snapshot> all;
  for (const auto& row : rows()) {
    all.push_back(row.made);
    all.push_back(row.asked);
  }
  // Reads as "a is at least as strict as b on every field". Two snapshots can fail it in both
  // directions, when each is stricter on a different field.
  const auto noLooser = [](const Snapshot& a, const Snapshot& b) { return !vernaloIsLooser(a, b); };
  for (const auto& a : all) {
    EXPECT_TRUE(noLooser(a, a));
    for (const auto& b : all) {
      // Transitivity promises nothing when its first premise fails, so such a pair is skipped
      // along with its inner loop.
      if (!noLooser(a, b)) continue;
      for (const auto& c : all) {
        // For example, cardMasked is no looser than maskAll, and maskAll is no looser than
        // maskInputs, so cardMasked must be no looser than maskInputs.
        if (noLooser(b, c)) {
          EXPECT_TRUE(noLooser(a, c));
        }
      }
    }
  }
}

TEST(PrivacyOrder, TheJsonFormReadsBackAsTheSameSnapshot) {
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    for (const auto& s : {row.made, row.asked}) {
      const auto back = Snapshot::fromJson(s.toJson());
      // The checks below dereference the result, so a failed read has to end the test here.
      ASSERT_TRUE(back) << back.error().describe();
      // The settings reader names every personal-data rule; a rule left unnamed reads as on, as
      // the order reads it.
      EXPECT_FALSE(vernaloIsLooser(*back, s));
      // With the check above this shows the two are equivalent under the order, which is weaker
      // than equality: the map of personal-data rules may come back with more entries.
      EXPECT_FALSE(vernaloIsLooser(s, *back));
      // The order ignores where an entry stands in a list, so the lists are also compared
      // directly; a reader that sorted {"Other", "LoyaltyCardView"} would pass the two checks
      // above and fail here.
      EXPECT_EQ(back->maskViewClasses, s.maskViewClasses);
      EXPECT_EQ(back->rules, s.rules);
    }
  }
}

// A half-read privacy could look stricter than the record was made: every key must be there and
// read without a reject.
TEST(PrivacyOrder, TheJsonFormIsReadStrictly) {
  struct Case {
    const char* name;
    std::function<void(json::Json&)> change;
    // Where the error is expected: a missing or null key is reported at its own path, while a
    // value that is there but malformed is reported at the path of the whole object.
    std::string path;
  };
  const Case cases[]{
      {"unmask list missing", [](json::Json& j) { j.erase("privacyUnmaskViewClasses"); },
       "privacy.privacyUnmaskViewClasses"},
      {"mode null", [](json::Json& j) { j["mode"] = nullptr; }, "privacy.mode"},
      {"unknown text level", [](json::Json& j) { j["privacyText"] = "Blur"; }, "privacy"},
      {"a list element not a string",
       [](json::Json& j) { j["privacyMaskViewClasses"] = json::Json::array({1}); }, "privacy"},
      {"a bad rule", [](json::Json& j) { j["privacyRules"] = json::Json::array({"x"}); },
       "privacy"},
      {"not an object", [](json::Json& j) { j = json::Json::array(); }, "privacy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a fresh, complete form, so the failure can come only from its own change.
    auto value = defaults().toJson();
    c.change(value);
    // The second argument is the path the object is read at, and the reported paths begin with it.
    const auto read = Snapshot::fromJson(value, "privacy");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().path, c.path);
  }
}

}  // namespace
}  // namespace vernalo

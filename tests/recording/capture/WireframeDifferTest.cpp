// The wire form of wireframe nodes, the differ's mutations between two trees, occlusion culling
// and the SwiftUI dominance signal.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json/Json.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "recording/capture/VernaloOcclusionCuller.hpp"
#include "recording/capture/VernaloSwiftUIDominanceDetector.hpp"
#include "recording/capture/VernaloWireframeDiffer.hpp"
#include "recording/capture/VernaloWireframeSerializer.hpp"
#include "recording/capture/VernaloWireframeWalker.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "support/common/FixtureScreens.hpp"

namespace vernalo {
namespace {

using platform::Rect;
using Json = nlohmann::json;  // compared without regard to member order
using Kind = VernaloWireframeDiffOutcome::Kind;

// The default children and frame let a test spell out just the ids and the nesting: nodes made
// without a frame share the same 10 by 10 box, so the differ finds no geometry change between
// them.
VernaloNodeAttributes node(std::int64_t id, std::vector<VernaloNodeAttributes> children = {},
                           Rect frame = {{0, 0}, {10, 10}}) {
  VernaloNodeAttributes n;
  n.id = id;
  n.frame = frame;
  n.type = VernaloWireType::group;
  n.children = std::move(children);
  return n;
}

// Passing nullopt gives a text node whose text is unset, which differs from a node holding an
// empty string.
VernaloNodeAttributes text(std::int64_t id, std::optional<std::string> value) {
  auto n = node(id);
  n.type = VernaloWireType::text;
  n.text = std::move(value);
  return n;
}

// Goes through text because the two JSON types differ in how they keep members. The result has
// lost the written order, so tests that care about order compare encoded bytes instead.
Json plain(const json::Json& value) { return Json::parse(value.dump()); }
// Starting from an array makes an empty list come out as [] and not null, which is what the
// expected "[]" strings parse to.
Json plain(const std::vector<json::Json>& values) {
  Json out = Json::array();
  for (const auto& value : values) out.push_back(plain(value));
  return out;
}

Json wire(const VernaloNodeAttributes& n) { return plain(VernaloWireframeSerializer{}.json(n)); }

// ---- serializer ----

TEST(WireframeSerializerTest, MembersAndRounding) {
  // Each number is rounded by itself: 0.5 gives 1, 10.4 gives 10 and 10.6 gives 11. Taking the
  // height from rounded edges would give 10 instead, since the bottom edge at 11.1 rounds to 11
  // and the top is at 1.
  auto leaf = node(7, {}, {{0.5, 0.5}, {10.4, 10.6}});
  EXPECT_EQ(wire(leaf),
            Json::parse(R"({"id":7,"x":1,"y":1,"width":10,"height":11,"type":"group"})"));

  auto input = leaf;
  input.type = VernaloWireType::input;
  input.inputType = VernaloInputType::toggle;
  // A false "checked" is written because an unset one means something else, while a false
  // "disabled" is left out just like an unset one.
  input.checked = false;
  input.disabled = false;
  input.value = VernaloNodeValue::integer(0);
  // An image source has no wire form, so a style holding nothing else must not produce a "style"
  // member.
  input.style.backgroundImageSource = std::make_shared<const platform::Image>(
      platform::Image::filled({2, 2}, 1, platform::Color::red()));
  auto w = wire(input);
  EXPECT_EQ(w["checked"], false);
  EXPECT_FALSE(w.contains("disabled"));
  EXPECT_FALSE(w.contains("style"));
  EXPECT_EQ(w["value"], 0);
  EXPECT_EQ(w["inputType"], "toggle");

  // The string "0" must stay a string: the JSON comparison tells it from the number 0 checked
  // above.
  input.value = VernaloNodeValue::string("0");
  input.disabled = true;
  // Empty text is still text and is written; an unset text leaves the member out.
  input.text = "";
  input.style.fontSize = 13.5;
  input.children = {node(8, {}, {{-5, 20}, {-10, 4}})};
  w = wire(input);
  EXPECT_EQ(w["value"], "0");
  EXPECT_EQ(w["disabled"], true);
  EXPECT_EQ(w["text"], "");
  EXPECT_EQ(w["style"], Json::parse(R"({"fontSize":13.5})"));
  EXPECT_EQ(w["childWireframes"][0]["x"], -15);  // standardized: never a negative width
  EXPECT_EQ(w["childWireframes"][0]["width"], 10);
}

// The exact bytes, member order included: the wire form is read by order-keeping consumers.
TEST(WireframeSerializerTest, WritesTheExactBytesOfEveryField) {
  auto leaf = node(8, {}, {{-5, 20}, {-10, 4}});
  auto full = node(7, {leaf}, {{0.5, 0.5}, {10.4, 10.6}});
  full.type = VernaloWireType::input;
  full.inputType = VernaloInputType::textArea;
  full.text = "t\"1";
  full.label = "l";
  full.value = VernaloNodeValue::string("v");
  full.base64 = "data:x";
  full.checked = false;
  full.disabled = true;
  full.style.color = "#ff0000ff";
  full.style.fontSize = 13.5;
  full.style.paddingLeft = 2.5;
  full.style.bar = "b";
  auto bare = node(9);
  bare.disabled = false;  // "disabled" is written only when true
  bare.value = VernaloNodeValue::integer(-3);
  bare.style.backgroundImageSource = std::make_shared<const platform::Image>(
      platform::Image::filled({2, 2}, 1, platform::Color::red()));  // never written
  const struct {
    // Held by reference, so the nodes must be complete before the table is built and must outlive
    // it.
    const VernaloNodeAttributes& node;
    const char* bytes;
  } cases[]{
      {full, R"({"id":7,"x":1,"y":1,"width":10,"height":11,"type":"input","inputType":"text_area",)"
             R"("text":"t\"1","label":"l","value":"v","base64":"data:x","checked":false,)"
             R"("disabled":true,"style":{"color":"#ff0000ff","fontSize":13.5,"paddingLeft":2.5,)"
             R"("bar":"b"},"childWireframes":[{"id":8,"x":-15,"y":20,"width":10,"height":4,)"
             R"("type":"group"}]})"},
      {bare, R"({"id":9,"x":0,"y":0,"width":10,"height":10,"type":"group","value":-3})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::encode(VernaloWireframeSerializer{}.json(c.node)).value(), c.bytes);
  }
}

// Every node of a walked window written member by member in wire order, children inside: the
// form the serializer must give byte for byte.
json::Json memberByMember(const VernaloNodeAttributes& n) {
  // Geometry, values and style come from the serializer's own helpers, so a comparison with this
  // form checks member order, presence and nesting, not the rounding or the style fields
  // themselves.
  const auto g = VernaloWireframeSerializer::geometry(n.frame);
  json::Json out;
  // The order of these assignments is the expected wire order, because the JSON type used here
  // keeps members as they were inserted. Moving a line changes the bytes.
  out["id"] = n.id;
  out["x"] = g.x;
  out["y"] = g.y;
  out["width"] = g.width;
  out["height"] = g.height;
  out["type"] = rawValue(n.type);
  if (n.inputType) out["inputType"] = rawValue(*n.inputType);
  if (n.text) out["text"] = *n.text;
  if (n.label) out["label"] = *n.label;
  if (n.value) out["value"] = VernaloWireframeSerializer::valueJson(*n.value);
  if (n.base64) out["base64"] = *n.base64;
  if (n.checked) out["checked"] = *n.checked;
  // Comparing the optional with true is false both for unset and for false, so neither writes the
  // member.
  if (n.disabled == true) out["disabled"] = true;
  if (VernaloWireframeSerializer::hasWireFields(n.style)) out["style"] = n.style.json();
  // The member comes into being with the first child pushed, so a leaf has no "childWireframes" at
  // all, not an empty array.
  for (const auto& child : n.children) out["childWireframes"].push_back(memberByMember(child));
  return out;
}

TEST(WireframeSerializerTest, FixtureScreensAreWrittenByteForByte) {
  using TextPrivacy = VernaloScreenRecordingTextPrivacy;
  using ImagePrivacy = VernaloScreenRecordingImagePrivacy;
  VernaloScreenRecordingTelemetry telemetry;
  VernaloEffectivePrivacy privacy{TextPrivacy::allow, ImagePrivacy::allow, {}, {}, {}, {}, {}};
  // The policy asks the lambda for the settings, and the lambda reads the local by reference.
  // Changing privacy.text in the loop below therefore reaches the same policy and walker, and the
  // local has to be declared before them.
  VernaloPrivacyPolicy policy{[&] { return privacy; }, telemetry};
  VernaloWireframeWalker walker{policy, VernaloNodeRecorderRegistry::standard(), telemetry};
  // Keeps just the windows; the fixture objects that made them are gone after this statement.
  const std::vector<std::shared_ptr<platform::Window>> windows{
      vernalo::testing::makeLoginScreen().window, vernalo::testing::makeListScreen().window,
      vernalo::testing::makeModalScreen().window, vernalo::testing::makeTabsScreen().window,
      vernalo::testing::makePersonalDataScreen().window};
  for (const auto level : {TextPrivacy::allow, TextPrivacy::maskInputs, TextPrivacy::maskAll}) {
    privacy.text = level;
    for (const auto& window : windows) {
      const VernaloNodeAttributes root = walker.capture(*window).root;
      // Without this an empty capture would pass, since a bare root compares equal to itself under
      // both writers.
      ASSERT_FALSE(root.children.empty());
      const auto written = json::encode(VernaloWireframeSerializer{}.json(root));
      ASSERT_TRUE(written.has_value());
      EXPECT_EQ(*written, json::encode(memberByMember(root)).value());
    }
  }
  // The application object is shared by the whole process, so it is reset before other tests use
  // it.
  platform::Application::shared().reset();
}

// ---- differ ----

struct Diff {
  Kind kind;
  Json adds, removes, updates;
};

// A fresh differ for each call, so the result depends on the two trees alone. The lists are turned
// into plain JSON for comparison with parsed literals.
Diff diff(const VernaloNodeAttributes& a, const VernaloNodeAttributes& b) {
  auto outcome = VernaloWireframeDiffer{}.diff(a, b);
  return {outcome.kind, plain(outcome.adds), plain(outcome.removes), plain(outcome.updates)};
}

TEST(WireframeDifferTest, RootsAndWhatTheWireDoesNotCarry) {
  auto a = node(1, {text(2, "a")});
  // The children are equal and the root ids differ, 1 against 9, which is enough to replace the
  // whole tree instead of listing mutations.
  EXPECT_EQ(diff(a, node(9, {text(2, "a")})).kind, Kind::rootReplaced);
  EXPECT_EQ(diff(a, a).kind, Kind::unchanged);
  auto b = a;
  b.isOpaque = true;
  b.children[0].isSwiftUIPlaceholder = true;
  b.children[0].cleartext = VernaloCleartextFields::text;
  b.children[0].frame.origin.x += 0.4;  // rounds to the same integer
  EXPECT_EQ(diff(a, b).kind, Kind::unchanged);
}

TEST(WireframeDifferTest, EdgeCases) {
  // A null previousId means first among the parent's children. A moved node is a remove plus an
  // add under the same id: swapping 2 and 3 keeps 3 and puts 2 after it. Text that becomes unset
  // also replaces the node, while "disabled" that becomes unset can be sent as an update to false.
  struct Case {
    const char* name;
    VernaloNodeAttributes before, after;
    const char* adds;  // JSON arrays; "wireframe" members are compared by id only
    const char* removes;
    const char* updates;
  };
  // Takes the node by value, so the caller's node stays as it was and the type and id carry over.
  auto withText = [](VernaloNodeAttributes n, std::optional<std::string> t) {
    n.text = std::move(t);
    return n;
  };
  auto disabled = node(3);
  disabled.disabled = true;
  const Case cases[]{
      {"leaf appended", node(1, {node(2), node(3)}), node(1, {node(2), node(3), node(4)}),
       R"([{"parentId":1,"previousId":3,"id":4}])", "[]", "[]"},
      {"leaf inserted first", node(1, {node(2), node(3)}), node(1, {node(4), node(2), node(3)}),
       R"([{"parentId":1,"previousId":null,"id":4}])", "[]", "[]"},
      {"subtree added whole", node(1, {node(2)}), node(1, {node(2), node(5, {node(6, {node(7)})})}),
       R"([{"parentId":1,"previousId":2,"id":5}])", "[]", "[]"},
      {"subtree removed by its top", node(1, {node(2), node(5, {node(6, {node(7)})})}),
       node(1, {node(2)}), "[]", R"([{"id":5}])", "[]"},
      {"siblings swapped", node(1, {node(2), node(3)}), node(1, {node(3), node(2)}),
       R"([{"parentId":1,"previousId":3,"id":2}])", R"([{"id":2}])", "[]"},
      {"moved to another parent", node(1, {node(2, {node(4, {node(8)})}), node(3)}),
       node(1, {node(2), node(3, {node(4, {node(8)})})}),
       R"([{"parentId":3,"previousId":null,"id":4}])", R"([{"id":4}])", "[]"},
      {"text set to unset", node(1, {text(2, "a")}), node(1, {text(2, std::nullopt)}),
       R"([{"parentId":1,"previousId":null,"id":2}])", R"([{"id":2}])", "[]"},
      {"text changed", node(1, {text(2, "a")}), node(1, {withText(text(2, "a"), "b")}), "[]", "[]",
       R"([{"id":2,"text":"b"}])"},
      {"disabled to unset", node(1, {disabled}), node(1, {node(3)}), "[]", "[]",
       R"([{"id":3,"disabled":false}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Diff d = diff(c.before, c.after);
    EXPECT_EQ(d.kind, Kind::mutations);
    // A copy, because the loop below rewrites each add to its position and the id of its
    // wireframe. The full content of an added wireframe is checked in AnAddedSubtreeTravelsWhole.
    Json adds = d.adds;
    for (auto& add : adds) {
      // Checked first because indexing a missing member of a mutable JSON object would insert a
      // null instead of failing.
      ASSERT_TRUE(add.contains("wireframe"));
      add["id"] = add["wireframe"]["id"];
      add.erase("wireframe");
    }
    EXPECT_EQ(adds, Json::parse(c.adds));
    EXPECT_EQ(d.removes, Json::parse(c.removes));
    EXPECT_EQ(d.updates, Json::parse(c.updates));
  }
}

// With duplicate ids the deeper node stands for its id, so looking for an added or removed
// ancestor by id can lead back to where it started (1 > 2 > 1 here): the search ends after as
// many steps as the tree has nodes instead of circling for ever.
TEST(WireframeDifferTest, AnAncestorSearchThatCirclesThroughDuplicateIdsEnds) {
  const auto before = node(0, {node(1, {node(2, {text(1, "a")})})});
  auto after = before;
  // Three steps down from root 0, past 1 and 2, is the second node with id 1. It is the sole
  // difference between the trees.
  after.children[0].children[0].children[0].text = "b";
  const Diff d = diff(before, after);
  EXPECT_EQ(d.kind, Kind::mutations);
  EXPECT_EQ(d.adds, Json::array());
  EXPECT_EQ(d.removes, Json::array());
  // Both nodes with id 1 are compared with the deeper node of the previous tree.
  EXPECT_EQ(d.updates, Json::parse(R"([{"id":1,"type":"group"},{"id":1,"text":"b"}])"));
}

TEST(WireframeDifferTest, AnAddedSubtreeTravelsWhole) {
  const auto after = node(1, {node(2), node(5, {node(6, {node(7)})})});
  const Diff d = diff(node(1, {node(2)}), after);
  // Nodes 5, 6 and 7 are all new, yet there is one add: 6 and 7 travel inside the wireframe of 5.
  // The size is asserted before the element is read.
  ASSERT_EQ(d.adds.size(), 1U);
  EXPECT_EQ(d.adds[0]["wireframe"], wire(after.children[1]));
}

TEST(WireframeDifferTest, UpdatesCarryTheWholeNewStyleAndGeometry) {
  auto before = node(1, {text(2, "a")});
  auto after = before;
  after.children[0].style.color = "#ff0000ff";
  after.children[0].style.fontSize = 12;
  after.children[0].frame = {{3, 4}, {10, 12}};
  after.children[0].checked = true;
  const Diff d = diff(before, after);
  // Geometry is sent member by member where it differs: x, y and height changed, while the width
  // stayed 10 and is absent. The style comes as one object.
  EXPECT_EQ(d.updates, Json::parse(R"([{"id":2,"x":3,"y":4,"height":12,"checked":true,
                                        "style":{"color":"#ff0000ff","fontSize":12}}])"));
  // A style that loses every wire field is re-sent whole.
  EXPECT_EQ(diff(after, before).removes, Json::parse(R"([{"id":2}])"));
}

// ---- occlusion ----

VernaloNodeAttributes box(std::int64_t id, Rect frame, bool opaque,
                          std::vector<VernaloNodeAttributes> children = {}) {
  auto n = node(id, std::move(children), frame);
  n.isOpaque = opaque;
  return n;
}

// Direct children only, in order, so a kept list also shows that culling does not reorder
// siblings.
std::vector<std::int64_t> ids(const VernaloNodeAttributes& n) {
  std::vector<std::int64_t> out;
  for (const auto& child : n.children) out.push_back(child.id);
  return out;
}

TEST(OcclusionCullerTest, OnlyOpaqueLaterFramesCoverAndOnlyWhole) {
  const Rect full{{0, 0}, {100, 100}};
  struct Case {
    const char* name;
    VernaloNodeAttributes root;
    std::vector<std::int64_t> kept;
    std::int64_t culled;
  };
  // The count includes descendants: culling 2 takes 3 along, which makes two. In the last case 4
  // covers 0 to 25 and 5 covers 25 to 100, so together they hide 2, but neither does so alone and
  // it stays. The opaque root never hides its own children.
  const Case cases[]{
      {"covered by an opaque later sibling of the same size",
       box(1, full, true,
           {box(2, full, false, {box(3, {{5, 5}, {5, 5}}, false)}), box(4, full, true)}),
       {4},
       2},
      {"a later sibling that is not opaque",
       box(1, full, true, {box(2, full, false), box(4, full, false)}),
       {2, 4},
       0},
      {"an opaque earlier sibling",
       box(1, full, true, {box(4, full, true), box(2, full, false)}),
       {4, 2},
       0},
      {"halves of two siblings",
       box(1, full, true,
           {box(2, {{0, 0}, {100, 50}}, false), box(4, {{0, 0}, {100, 25}}, true),
            box(5, {{0, 25}, {100, 75}}, true)}),
       {2, 4, 5},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Culling removes nodes in place, and the table entry is const, so it works on a copy.
    auto root = c.root;
    std::int64_t culled = 0;
    VernaloOcclusionCuller::cullChildren(root, {}, culled);
    EXPECT_EQ(ids(root), c.kept);
    EXPECT_EQ(culled, c.culled);
  }

  // A child sticking out keeps its parent; its covered siblings still go one by one.
  auto root = box(1, full, true,
                  {box(2, {{10, 10}, {50, 50}}, false,
                       {box(3, {{10, 10}, {10, 10}}, false), box(6, {{40, 40}, {80, 10}}, false)}),
                   box(4, {{0, 0}, {70, 70}}, true)});
  // Box 4 reaches 70. It covers node 2 itself, 10 to 60, and its child 3, but child 6 runs from 40
  // to 120 across. Dropping 2 would lose the visible part of 6, so 3 alone goes and the count is
  // 1.
  std::int64_t culled = 0;
  VernaloOcclusionCuller::cullChildren(root, {}, culled);
  EXPECT_EQ(ids(root), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(ids(root.children[0]), (std::vector<std::int64_t>{6}));
  EXPECT_EQ(culled, 1);
}

TEST(SwiftUIDominanceTest, FiresOncePerSessionAfterThreeDominantPassesInARow) {
  int fired = 0;
  VernaloSwiftUIDominanceDetector detector(0.6, 3, [&] { ++fired; });
  // The 0.6 equals the threshold, which is not enough, and it breaks the run: the two passes after
  // it make a run of two. Had it counted or merely been skipped, the detector would have fired by
  // now.
  for (double r : {0.7, 0.6, 0.7, 0.7}) detector.observe(r);
  EXPECT_EQ(fired, 0);
  detector.observe(0.7);
  EXPECT_EQ(fired, 1);
  // Four more dominant passes, enough for another full run of three, must not fire again before a
  // reset.
  for (double r : {0.9, 0.9, 0.9, 0.9}) detector.observe(r);
  EXPECT_EQ(fired, 1);
  // A reset allows one more firing, and that again takes three passes in a row.
  detector.reset();
  for (double r : {0.7, 0.7, 0.7}) detector.observe(r);
  EXPECT_EQ(fired, 2);
}

}  // namespace
}  // namespace vernalo

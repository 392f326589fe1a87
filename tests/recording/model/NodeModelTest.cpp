/*
 * Pins the value rules of the recording model: how numbers become wire integers, what a style
 * writes as JSON, when styles, values and node trees are equal, which raw names parse, and how
 * cleartext flags combine. The tests are independent and work on plain values, without a view or a
 * thread. Equality gets the closest look, since NaN, child order and an image source each affect
 * it differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "recording/model/VernaloCaptureContracts.hpp"
#include "recording/model/VernaloNodeModel.hpp"
#include "recording/model/VernaloNodeStyle.hpp"
#include "recording/model/VernaloWireInteger.hpp"

namespace vernalo {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Leaves differ only in id and the text made from it. The cleartext field is filled so that a test
// can reset it and change nothing else.
VernaloNodeAttributes leaf(std::int64_t id) {
  VernaloNodeAttributes node;
  node.id = id;
  node.frame = {{1, 2}, {3, 4}};
  node.type = VernaloWireType::text;
  node.text = "t" + std::to_string(id);
  node.cleartext = VernaloCleartextFields::text;
  return node;
}

TEST(WireIntegerTest, RoundsHalvesAwayFromZeroAndClampsTo32Bits) {
  struct Case {
    double in;
    std::int64_t out;
  };
  // Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. Values beyond 32 bits stop at the
  // nearer limit, as the infinities do, and NaN becomes 0. 2147483646.6 rounds to exactly the
  // upper limit.
  const Case cases[]{
      {0.5, 1},
      {-0.5, -1},
      {2.5, 3},
      {-2.5, -3},
      {1.49, 1},
      {1e12, 2147483647},
      {-1e12, -2147483648},
      {2147483646.6, 2147483647},
      {kNaN, 0},
      {kInf, 2147483647},
      {-kInf, -2147483648},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VernaloWireInteger::rounded(c.in), c.out) << c.in;
    // Single precision goes the same way (where it holds the value exactly).
    if (std::abs(c.in) < 1e6 || !std::isfinite(c.in)) {
      // NaN and the infinities survive the cast, but the size test alone would shut them out, so
      // the condition admits them by isfinite. Large finite values are left out because a float
      // cannot hold, for example, 2147483646.6.
      EXPECT_EQ(VernaloWireInteger::rounded(static_cast<float>(c.in)), c.out) << c.in;
    }
  }
}

TEST(NodeModelTest, StylesValuesNodesAndWireNames) {
  // A style holding only the image to encode writes {} and equals the empty style.
  VernaloNodeStyle imageOnly;
  imageOnly.backgroundImageSource = std::make_shared<const platform::Image>(
      platform::Image::filled({2, 2}, 1, platform::Color::rgba(0, 0, 1, 1)));
  // The image source takes part neither in the JSON nor in equality, so two styles that differ
  // only in it count as the same.
  EXPECT_EQ(imageOnly.json(), json::Json::object());
  EXPECT_EQ(imageOnly, VernaloNodeStyle{});

  // Present fields under their own names, numbers unchanged, absent ones left out.
  VernaloNodeStyle some;
  some.backgroundColor = "#112233ff";
  some.borderWidth = 0.25;
  some.bar = "thumb";
  // Comparing the dumped text also fixes the order of the keys and the spelling of 0.25, which
  // comparing parsed objects would not.
  EXPECT_EQ(some.json().dump(),
            R"({"backgroundColor":"#112233ff","borderWidth":0.25,"bar":"thumb"})");
  VernaloNodeStyle nan;
  nan.fontSize = kNaN;
  // Follows from comparing doubles: a style with a NaN field differs even from itself, so an
  // equality check on it reports a change each time.
  EXPECT_NE(nan, nan);

  // Values: same case and payload.
  EXPECT_EQ(VernaloNodeValue::string("7"), VernaloNodeValue::string("7"));
  // The case counts as well as the content: text "7" and the number 7 stay different.
  EXPECT_NE(VernaloNodeValue::string("7"), VernaloNodeValue::integer(7));
  EXPECT_EQ(*VernaloNodeValue::string("7").stringValue(), "7");
  EXPECT_EQ(VernaloNodeValue::integer(7).integerValue(), 7);

  // Nodes: children compared in order; a NaN frame equals nothing, itself included.
  auto parent = leaf(1);
  parent.children = {leaf(2), leaf(3)};
  auto swapped = parent;
  // Both trees hold the same two leaves, so only their order can make them unequal.
  std::swap(swapped.children[0], swapped.children[1]);
  EXPECT_EQ(parent, VernaloNodeAttributes(parent));
  EXPECT_NE(parent, swapped);
  // The copy differs only by a grandchild, which shows that the comparison goes down through the
  // levels.
  auto deep = parent;
  deep.children[1].children.push_back(leaf(4));
  EXPECT_NE(parent, deep);
  // Nodes alike in all but their cleartext flags are unequal.
  auto cleartext = parent;
  cleartext.cleartext = {};
  EXPECT_NE(parent, cleartext);
  auto nanFrame = leaf(5);
  nanFrame.frame.origin.x = kNaN;
  EXPECT_NE(nanFrame, nanFrame);

  // Wire names: only the raw strings parse.
  EXPECT_EQ(wireTypeFromRaw("webView"), std::nullopt);
  // The raw strings use underscores where the enumerators use capitals, and case matters: "Select"
  // does not parse.
  EXPECT_EQ(wireTypeFromRaw("web_view"), VernaloWireType::webView);
  EXPECT_EQ(inputTypeFromRaw("textArea"), std::nullopt);
  EXPECT_EQ(inputTypeFromRaw("text_area"), VernaloInputType::textArea);
  EXPECT_EQ(inputTypeFromRaw("Select"), std::nullopt);
  EXPECT_STREQ(rawValue(VernaloInputType::progress), "progress");

  // Only text areas and selects carry a string value.
  VernaloRecordedNode recorded;
  // No input type is set yet, and a node without one carries no string value.
  EXPECT_FALSE(recorded.carriesStringValue());
  for (auto [type, carries] :
       {std::pair{VernaloInputType::select, true}, std::pair{VernaloInputType::textArea, true},
        std::pair{VernaloInputType::toggle, false}, std::pair{VernaloInputType::button, false}}) {
    recorded.inputType = type;
    EXPECT_EQ(recorded.carriesStringValue(), carries) << rawValue(type);
  }
}

// The flags are bits: text 1, label 2, value 4. Text with value is 5; inserting label makes 7 and
// removing text leaves 6. The symmetric difference of 6 with label and text, 3, is 5 again, since
// the shared label drops out.
TEST(NodeModelTest, CleartextFieldsAreASetOfThree) {
  VernaloCleartextFields fields{VernaloCleartextFields::text, VernaloCleartextFields::value};
  EXPECT_EQ(fields.rawValue, 5);
  EXPECT_TRUE(fields.contains(VernaloCleartextFields::value));
  EXPECT_FALSE(fields.contains(VernaloCleartextFields::label));
  fields.insert(VernaloCleartextFields::label);
  fields.remove(VernaloCleartextFields::text);
  EXPECT_EQ(fields.rawValue, 6);
  EXPECT_EQ(fields.intersection(VernaloCleartextFields::label), VernaloCleartextFields::label);
  EXPECT_EQ(
      fields.symmetricDifference({VernaloCleartextFields::label, VernaloCleartextFields::text})
          .rawValue,
      5);
  EXPECT_TRUE(fields.subtracting(fields).isEmpty());
  EXPECT_EQ(VernaloCleartextFields{}.unionWith(VernaloCleartextFields::text).rawValue, 1);
}

// The mode follows from which alternative the capture holds; asking a wireframe capture for its
// screenshot gives null, so callers can test the pointer.
TEST(CaptureContractsTest, RawCaptureNamesItsMode) {
  VernaloRawCapture shot{VernaloRawCapture::Screenshot{}};
  VernaloRawCapture wire{VernaloRawCapture::Wireframe{}};
  EXPECT_EQ(shot.mode(), VernaloScreenRecordingMode::screenshot);
  EXPECT_NE(shot.screenshot(), nullptr);
  EXPECT_EQ(wire.mode(), VernaloScreenRecordingMode::wireframe);
  EXPECT_EQ(wire.screenshot(), nullptr);
  EXPECT_NE(wire.wireframe(), nullptr);
}

}  // namespace
}  // namespace vernalo

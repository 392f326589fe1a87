// The e-commerce item: its parameter list, its rebuilding from one, and its own JSON form.

#include <gtest/gtest.h>

#include <vernalo/Value.hpp>
#include <vernalo/VernaloItem.hpp>

#include "model/VernaloItemJson.hpp"

namespace vernalo {
namespace {

using json::Json;

// Builds an item with just the two strings, a price of 9.5 and a quantity of 2. The constructor
// takes seventeen arguments by position, with price and quantity after the twelve optional ones
// and merchant last, so a shifted std::nullopt would land in another field.
VernaloItem bare(std::string id = "p", std::string name = "n") {
  return VernaloItem(std::move(id), std::move(name), std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt, std::nullopt, 9.5, 2, std::nullopt);
}

// Sets every optional field. The discount is 0.0, so tests that use this item also show that a
// zero counts as set.
VernaloItem full() {
  return VernaloItem("p", "n", "aff", "cp", 0.0, 3, "br", "c1", "c2", "c3", "c4", "c5", "li", "va",
                     1.25, 4, "me");
}

std::vector<std::string> names(const std::vector<EventParameter>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.name());
  return out;
}

TEST(VernaloItemParameters, RequiredFourComeFirstThenTheSetOnesInFixedOrder) {
  EXPECT_EQ(names(bare().toEventParameters()),
            (std::vector<std::string>{"product_id", "product_name", "price", "quantity"}));
  // Price and quantity move up to places three and four here, although the constructor takes them
  // near the end.
  EXPECT_EQ(names(full().toEventParameters()),
            (std::vector<std::string>{"product_id", "product_name", "price", "quantity",
                                      "affiliation", "coupon", "discount", "index", "brand",
                                      "category", "category2", "category3", "category4",
                                      "category5", "list", "variant", "merchant"}));
  // An empty string is left out of the list like an unset one, while a zero stays: the coupon
  // vanishes, the discount and index remain.
  auto item = bare();
  item.coupon = "";
  item.discount = 0.0;
  item.index = 0;
  auto list = item.toEventParameters();
  EXPECT_EQ(names(list), (std::vector<std::string>{"product_id", "product_name", "price",
                                                   "quantity", "discount", "index"}));
  // Four required parameters come first, so positions 4 and 5 are the discount and the index. The
  // class matters because rebuilding skips a value of the wrong one.
  EXPECT_EQ(list[4].value()->className(), "DoubleValue");
  EXPECT_EQ(list[5].value()->className(), "LongValue");
}

TEST(VernaloItemParameters, RoundTripKeepsEverythingButEmptyStrings) {
  EXPECT_EQ(VernaloItem(ParameterListValue(full().toEventParameters())), full());
  auto item = full();
  item.brand = "";
  // An empty product id comes back as "", the same result as for a missing parameter, while the
  // empty brand comes back unset.
  item.productId = "";
  auto back = VernaloItem(ParameterListValue(item.toEventParameters()));
  EXPECT_FALSE(back.brand.has_value());
  EXPECT_EQ(back.productId, "");
  EXPECT_EQ(back.discount, 0.0);
}

// Rebuilding never fails: a missing or wrongly typed number becomes 0, a missing product id
// becomes "" and a missing optional stays unset.
TEST(VernaloItemParameters, RebuildingTakesTheFirstOfTheRightClassOrTheDefault) {
  auto fromEmpty = VernaloItem(ParameterListValue({}));
  EXPECT_EQ(fromEmpty.price, 0);
  EXPECT_EQ(fromEmpty.quantity, 0);
  EXPECT_EQ(fromEmpty.productId, "");
  EXPECT_FALSE(fromEmpty.index.has_value());

  // The price is text, the index a DoubleValue and the quantity a LongValue, so these three fall
  // back to their defaults. Of the two product ids the earlier one wins, and an empty coupon
  // present in the list is kept as a set value.
  auto item = VernaloItem(ParameterListValue({
      EventParameter("price", std::make_shared<StringValue>("3")),
      EventParameter("product_id", std::make_shared<StringValue>("first")),
      EventParameter("product_id", std::make_shared<StringValue>("second")),
      EventParameter("index", std::make_shared<DoubleValue>(1)),
      EventParameter("coupon", std::make_shared<StringValue>("")),
      EventParameter("quantity", std::make_shared<LongValue>(2)),
  }));
  EXPECT_EQ(item.price, 0);
  EXPECT_EQ(item.productId, "first");
  EXPECT_FALSE(item.index.has_value());
  EXPECT_EQ(item.coupon, std::optional<std::string>(""));
  EXPECT_EQ(item.quantity, 0);
}

TEST(VernaloItemJson, OwnFormWithCamelCaseKeys) {
  // The text is compared as dumped, so key order and number form count too: quantity 2 prints as
  // 2.0, and unset fields leave no key.
  EXPECT_EQ(WireForm<VernaloItem>::toJson(bare()).dump(),
            R"({"productId":"p","productName":"n","price":9.5,"quantity":2.0})");
  auto item = bare();
  // Unlike the parameter list, the JSON form keeps an empty string, so the item comes back equal.
  item.coupon = "";
  item.index = 7;
  auto back = WireForm<VernaloItem>::fromJson(WireForm<VernaloItem>::toJson(item));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, item);
  auto everything = WireForm<VernaloItem>::fromJson(WireForm<VernaloItem>::toJson(full()));
  ASSERT_TRUE(everything);
  EXPECT_EQ(*everything, full());
}

TEST(VernaloItemJson, RequiredKeysAndTypesAreChecked) {
  // In order: no price, no product id, a price given as text, a fractional index and a brand that
  // is a number.
  const char* bad[] = {
      R"({"productId":"p","productName":"n","quantity":1})",
      R"({"productName":"n","price":1,"quantity":1})",
      R"({"productId":"p","productName":"n","price":"1","quantity":1})",
      R"({"productId":"p","productName":"n","price":1,"quantity":1,"index":1.5})",
      R"({"productId":"p","productName":"n","price":1,"quantity":1,"brand":3})",
  };
  for (const char* text : bad) {
    auto j = json::parse(text);
    // The text itself must parse, so that the refusal below comes from the item's own checks.
    ASSERT_TRUE(j);
    EXPECT_FALSE(WireForm<VernaloItem>::fromJson(*j)) << text;
  }
}

}  // namespace
}  // namespace vernalo

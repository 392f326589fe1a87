// The event model's wire forms: Value family, EventParameter, Event; snapshots; hostile input.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>

#include <vernalo/Event.hpp>
#include <vernalo/EventParameter.hpp>
#include <vernalo/Value.hpp>

#include "model/EventJson.hpp"
#include "model/ValueJson.hpp"

namespace vernalo {
namespace {

using json::Json;

std::string dump(const Json& j) { return j.dump(); }

// The wire form is picked by the static type T. A Value& therefore goes through WireForm<Value>,
// which has to find the object's real class by itself.
template <class T>
Json toJson(const T& object) {
  return WireForm<T>::toJson(object);
}

// The failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. The test then carries on with a null Json.
Json parsed(std::string_view text) {
  auto j = json::parse(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j.value_or(Json());
}

std::vector<EventParameter> itemLike() {
  return {EventParameter("product_id", std::make_shared<StringValue>("p1")),
          EventParameter("index", std::make_shared<LongValue>(2))};
}

// The strings are compared exactly, so member order is part of the form: the scalar classes write
// value before type, the two list classes write type first, and a plain Value writes its type
// alone. All the objects are passed as Value&, which also tests the choice by real class.
TEST(ValueJson, EachClassWritesItsFormInOrder) {
  struct Case {
    std::shared_ptr<Value> value;
    const char* expected;
  };
  const Case cases[] = {
      {std::make_shared<Value>("Custom"), R"({"type":"Custom"})"},
      {std::make_shared<StringValue>("a"), R"({"value":"a","type":"StringValue"})"},
      {std::make_shared<DoubleValue>(1.5), R"({"value":1.5,"type":"DoubleValue"})"},
      {std::make_shared<BooleanValue>(true), R"({"value":true,"type":"BooleanValue"})"},
      {std::make_shared<LongValue>(-7), R"({"value":-7,"type":"LongValue"})"},
      {std::make_shared<ListValue>(std::vector<std::shared_ptr<Value>>{}),
       R"({"type":"ListValue","value":[]})"},
      {std::make_shared<ParameterListValue>(itemLike()),
       R"({"type":"ParameterListValue","value":[{"name":"product_id","value":{"value":"p1","type":"StringValue"}},{"name":"index","value":{"value":2,"type":"LongValue"}}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(toJson(*c.value)), c.expected);
}

TEST(ValueJson, TypeTagPicksTheClassWhereThePlaceDoesNot) {
  auto longValue = WireForm<Value>::fromJson(parsed(R"({"type":"LongValue","value":5})"));
  ASSERT_TRUE(longValue);
  auto* asLong = dynamic_cast<LongValue*>(longValue->get());
  ASSERT_NE(asLong, nullptr);
  EXPECT_EQ(asLong->value(), 5);
  EXPECT_EQ(asLong->type(), "LongValue");

  // An unknown tag is not an error. It gives a plain Value that keeps the tag but drops the
  // payload, so writing it again loses {"x":1}.
  auto other = WireForm<Value>::fromJson(parsed(R"({"type":"MoneyValue","value":{"x":1}})"));
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->className(), "Value");
  EXPECT_EQ((*other)->type(), "MoneyValue");
  EXPECT_EQ(dump(toJson(**other)), R"({"type":"MoneyValue"})");
}

// Reading through a concrete class does not consult the tag to choose the class. The result is a
// StringValue whose type() repeats the tag it read, so type() and className() can differ.
TEST(ValueJson, ConcreteClassReadByItselfKeepsTheTagAsRead) {
  auto s = WireForm<StringValue>::fromJson(parsed(R"({"value":"x","type":"DoubleValue"})"));
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->value(), "x");
  EXPECT_EQ((*s)->type(), "DoubleValue");
  EXPECT_EQ((*s)->className(), "StringValue");
}

// Both ends must survive digit for digit. A detour through double would break the upper one, since
// 9223372036854775807 has no exact double and rounds to 9223372036854775808.
TEST(ValueJson, LongExtremesRoundTrip) {
  for (std::int64_t v :
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    LongValue value(v);
    auto text = json::encode(toJson(value));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(std::to_string(v)), std::string::npos);
    auto back = WireForm<LongValue>::fromJson(parsed(*text));
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)->value(), v);
  }
}

// One bad element refuses the whole tree: a list whose only item is a mistyped LongValue fails
// rather than coming back empty. The texts are all valid JSON, so the refusal comes from the
// reader and not from parse.
TEST(ValueJson, StrictReadsFailTheWholeValue) {
  const char* bad[] = {
      R"({"type":"LongValue","value":5.5})",
      R"({"type":"LongValue","value":9223372036854775808})",
      R"({"type":"LongValue","value":"5"})",
      R"({"type":"DoubleValue","value":true})",
      R"({"type":"BooleanValue","value":1})",
      R"({"type":"StringValue"})",
      R"({"value":"x"})",
      R"({"type":7})",
      R"({"type":"ListValue","value":{}})",
      R"({"type":"ListValue","value":[{"type":"LongValue","value":"x"}]})",
      R"({"type":"ParameterListValue","value":[{"value":{"type":"X"}}]})",
      R"({"type":"ParameterListValue","value":[{"name":"a"}]})",
      R"(["not an object"])",
  };
  for (const char* text : bad) EXPECT_FALSE(WireForm<Value>::fromJson(parsed(text))) << text;
}

TEST(ValueJson, NestedListsRoundTripWithTheirClasses) {
  auto inner = std::make_shared<ListValue>(std::vector<std::shared_ptr<Value>>{
      std::make_shared<ParameterListValue>(itemLike()), std::make_shared<BooleanValue>(false)});
  // The same object is placed twice on purpose. JSON has no notion of sharing, so it is written
  // out twice and read back as two entries with equal text.
  auto shared = std::make_shared<StringValue>("twice");
  ListValue outer({inner, shared, shared, std::make_shared<Value>("Odd")});
  const std::string text = dump(toJson(outer));

  auto back = WireForm<Value>::fromJson(parsed(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(dump(toJson(**back)), text);
  auto* list = dynamic_cast<ListValue*>(back->get());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->value().size(), 4u);
  auto* innerBack = dynamic_cast<ListValue*>(list->value()[0].get());
  ASSERT_NE(innerBack, nullptr);
  EXPECT_NE(dynamic_cast<ParameterListValue*>(innerBack->value()[0].get()), nullptr);
  EXPECT_EQ(dump(toJson(*list->value()[1])), dump(toJson(*list->value()[2])));
}

TEST(ValueJson, NonFiniteDoubleCannotBeEncoded) {
  for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    // Building the tree accepts the number and only encode refuses it. The path reads from the
    // outside in: the first parameter, its value object, then that object's own value member.
    Event event("e", {{"amount", std::make_shared<DoubleValue>(v)}});
    auto text = json::encode(toJson(event));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().path, "parameters[0].value.value");
  }
}

// toJson has to return even though the list contains itself, since the refusal is expected from
// encode. The snapshot must fail as well instead of recursing without end.
TEST(ValueJson, AListHoldingItselfFailsCleanly) {
  auto list = std::make_shared<ListValue>(std::vector<std::shared_ptr<Value>>{});
  list->setValue({std::make_shared<StringValue>("a"), list});
  Event event("loop", {{"l", list}});
  EXPECT_FALSE(json::encode(toJson(event)));
  EXPECT_FALSE(model::snapshot(event));
  list->setValue({});  // break the cycle so the test does not leak
}

TEST(ValueJson, HostileDeepNestingIsRefused) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_FALSE(json::parse(deep));

  // Built in memory, past any parse limit: the reader refuses instead of recursing on.
  Json value = {{"type", "StringValue"}, {"value", "leaf"}};
  // Each pass moves the value built so far into a new ListValue, so the leaf ends up under 1000
  // lists without the tree being copied on the way.
  for (int i = 0; i < 1000; ++i) {
    Json wrapper = {{"type", "ListValue"}, {"value", Json::array()}};
    wrapper["value"].push_back(std::move(value));
    value = std::move(wrapper);
  }
  auto read = WireForm<Value>::fromJson(value);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().message.find("nested deeper"), std::string::npos);
}

// A null value counts as missing, because the member is required. The unknown member "extra" is
// ignored, so texts with added members still read.
TEST(EventParameterJson, WritesNameThenValueAndReadsBothRequired) {
  EventParameter plain("p", std::make_shared<Value>("Whatever"));
  EXPECT_EQ(dump(toJson(plain)), R"({"name":"p","value":{"type":"Whatever"}})");
  EXPECT_FALSE(WireForm<EventParameter>::fromJson(parsed(R"({"name":"p"})")));
  EXPECT_FALSE(WireForm<EventParameter>::fromJson(parsed(R"({"value":{"type":"X"}})")));
  EXPECT_FALSE(WireForm<EventParameter>::fromJson(parsed(R"({"name":"p","value":null})")));
  auto ok =
      WireForm<EventParameter>::fromJson(parsed(R"({"name":"p","value":{"type":"X"},"extra":1})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name(), "p");
}

// The pattern is that of a random UUID: the third group starts with the version digit 4 and the
// fourth with 8, 9, A or B. Lower-case digits would fail it.
TEST(EventJson, NewEventsHaveFreshUpperCaseIds) {
  Event a("tap", {});
  Event b("tap", {});
  static const std::regex uuid(
      "^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  EXPECT_TRUE(std::regex_match(a.eventId(), uuid)) << a.eventId();
  EXPECT_NE(a.eventId(), b.eventId());
  // Both events have the same name and no parameters, so only their ids can make them unequal.
  EXPECT_FALSE(a == b);
  EXPECT_EQ(dump(toJson(a)),
            R"({"eventId":")" + a.eventId() + R"(","name":"tap","parameters":[]})");
}

// An empty name is a legal value, not a missing one. Parameters are a list and not a map: both
// entries named "k" come back, in order and with their own classes.
TEST(EventJson, ReadBackEqualsTheOriginalAndKeepsDuplicates) {
  Event event("", {});
  event.setParameters({EventParameter("k", std::make_shared<StringValue>("1")),
                       EventParameter("k", std::make_shared<LongValue>(2))});
  auto back = WireForm<Event>::fromJson(parsed(dump(toJson(event))));
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == event);
  EXPECT_EQ(back->name(), "");
  ASSERT_EQ(back->parameters().size(), 2u);
  EXPECT_EQ(back->parameters()[0].value()->className(), "StringValue");
  EXPECT_EQ(back->parameters()[1].value()->className(), "LongValue");
}

// The first three texts each leave out one member, the next two give one the wrong kind, and the
// last hides the fault deeper, in a parameter value without a type.
TEST(EventJson, EveryMemberIsRequired) {
  const char* bad[] = {
      R"({"name":"n","parameters":[]})",
      R"({"eventId":"E","parameters":[]})",
      R"({"eventId":"E","name":"n"})",
      R"({"eventId":"E","name":"n","parameters":{}})",
      R"({"eventId":1,"name":"n","parameters":[]})",
      R"({"eventId":"E","name":"n","parameters":[{"name":"x","value":{"value":1}}]})",
  };
  for (const char* text : bad) EXPECT_FALSE(WireForm<Event>::fromJson(parsed(text))) << text;
}

// The event holds the caller's pointer, not a copy, so a later setValue on that object shows
// through the event. This is why a separate snapshot is needed.
TEST(EventJson, BuildingSharesTheCallersValueObjects) {
  auto value = std::make_shared<StringValue>("before");
  Event event("e", {{"k", value}});
  EXPECT_EQ(event.parameters()[0].value().get(), value.get());
}

// The text is taken before the host changes anything. The changes then hit a scalar, a nested list
// and the event's own parameter list, so a snapshot that shared any of these would dump
// differently.
TEST(EventSnapshot, LaterHostChangesDoNotReachTheSnapshot) {
  auto text = std::make_shared<StringValue>("before");
  auto nested = std::make_shared<ListValue>(
      std::vector<std::shared_ptr<Value>>{std::make_shared<ParameterListValue>(itemLike())});
  auto odd = std::make_shared<StringValue>("x");
  Event event("e", {{"k", text}, {"items", nested}});
  const std::string before = dump(toJson(event));

  auto snapshot = model::snapshot(event);
  ASSERT_TRUE(snapshot);
  text->setValue("after");
  nested->setValue({});
  event.setParameters({});

  EXPECT_EQ(dump(toJson(*snapshot)), before);
  // The event has no parameters left by now while the snapshot still has two, yet they compare
  // equal. Equality therefore does not look at parameters, and the snapshot must keep the
  // original's id.
  EXPECT_TRUE(*snapshot == event);
  EXPECT_NE(snapshot->parameters()[0].value().get(), nested.get());
}

// The first value is a StringValue tagged "Other". A copy that chose its class by the tag would
// turn it into a plain Value and lose its text, so the snapshot must carry over class and tag
// separately.
TEST(EventSnapshot, KeepsTagsAsTheyWere) {
  auto read = WireForm<StringValue>::fromJson(parsed(R"({"value":"x","type":"Other"})"));
  ASSERT_TRUE(read);
  std::vector<EventParameter> list{EventParameter("a", *read),
                                   EventParameter("b", std::make_shared<Value>("Plain"))};
  auto copy = model::snapshotParameters(list);
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy)[0].value()->type(), "Other");
  EXPECT_EQ((*copy)[0].value()->className(), "StringValue");
  EXPECT_EQ((*copy)[1].value()->type(), "Plain");
}

}  // namespace
}  // namespace vernalo

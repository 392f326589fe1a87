// The event body the client sends is written without a tree: its bytes, and what it refuses, are
// exactly those of encode() over toJson(), for a table of bodies and for random ones.

#include <vernalo/Value.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "api/EventRequest.hpp"
#include "api/WireSamples.hpp"
#include "json/Json.hpp"
#include "model/ValueJson.hpp"
#include "model/ValueNesting.hpp"

namespace vernalo {
namespace {

using Values = std::vector<std::shared_ptr<Value>>;

// The direct text and the tree's agree: the same bytes, or the same refusal (path and kind).
void expectTheTreesBytes(const EventRequest& request, bool direct) {
  const auto tree = json::encode(request.toJson());
  const auto text = json::encodeText(request);
  // A failed assertion leaves only this helper, so the caller's next row still runs. It also
  // guards the branches below, which read a value or an error from both results.
  ASSERT_EQ(text.has_value(), tree.has_value());
  if (tree) {
    EXPECT_EQ(*text, *tree);
  } else {
    EXPECT_EQ(text.error().describe(), tree.error().describe());
  }
  // encodeText() does not reveal which route produced its result. Writing into a separate writer
  // does: failed() tells whether the direct route gave up.
  json::TextWriter out;
  request.writeText(out);
  EXPECT_EQ(!out.failed(), direct) << "written without the tree";

  // The same with its parameters written when it was logged, held as their text in their place.
  EventRequest held = request;
  held.writtenParameters = EventRequest::writeParameters(request.parameters);
  if (!held.writtenParameters) return;  // refused there: the body writes them from the tree
  // With the list emptied, the parameters in the output can only come from the text held in
  // writtenParameters.
  held.parameters.clear();
  const auto heldText = json::encodeText(held);
  ASSERT_EQ(heldText.has_value(), tree.has_value()) << "held as their text";
  if (tree) {
    EXPECT_EQ(*heldText, *tree) << "held as their text";
  } else {
    EXPECT_EQ(heldText.error().describe(), tree.error().describe()) << "held as their text";
  }
  json::TextWriter heldOut;
  held.writeText(heldOut);
  EXPECT_EQ(!heldOut.failed(), direct) << "held as their text, written without the tree";
}

// Wraps the number 1 in the given count of lists: 0 gives the bare number and 2 gives a list in a
// list.
std::shared_ptr<Value> nestedLists(int levels) {
  std::shared_ptr<Value> value = std::make_shared<LongValue>(1);
  for (int i = 0; i < levels; ++i) value = std::make_shared<ListValue>(Values{value});
  return value;
}

EventRequest withParameter(std::string name, std::shared_ptr<Value> value) {
  EventRequest request{"e", {}, testing::sampleState()};
  request.parameters.emplace_back(std::move(name), std::move(value));
  return request;
}

TEST(EventRequestText, TheDirectTextIsTheTreesBytes) {
  struct Row {
    const char* what;
    EventRequest request;
    // Whether writeText() is expected to finish by itself; false marks the bodies it gives up on.
    bool direct;
  };
  // Stands for a subclass defined by the host application. It is none of the built-in kinds, yet
  // the direct route must still write it.
  class Tagged final : public Value {
   public:
    Tagged() : Value("HostOwn") {}
  };
  std::vector<EventParameter> item;
  item.emplace_back("item_id", std::make_shared<StringValue>("SKU-1"));
  item.emplace_back("price", std::make_shared<DoubleValue>(19.99));
  EventRequest typical{"tremok_ecommerce_purchase", {}, testing::sampleState()};
  typical.parameters.emplace_back("transaction_id", std::make_shared<StringValue>("T-100234"));
  typical.parameters.emplace_back("value", std::make_shared<DoubleValue>(59.97));
  typical.parameters.emplace_back("quantity", std::make_shared<LongValue>(3));
  typical.parameters.emplace_back("first_purchase", std::make_shared<BooleanValue>(false));
  typical.parameters.emplace_back(
      "items", std::make_shared<ListValue>(Values{std::make_shared<ParameterListValue>(item)}));
  EventRequest noLocation = typical;
  noLocation.state = testing::sampleState(false);
  EventRequest oddState = typical;
  // Combines a line break, quotes and a backslash, which need escaping, with a valid two-byte
  // character, which must come through intact.
  oddState.state.id = "line\nbreak \"quoted\" \\ caf\xc3\xa9";
  oddState.state.state = ApplicationState::Unknown;
  oddState.state.connection.type = ConnectionType::Bluetooth;
  oddState.state.battery.level = -1;
  // Negative zero and a tiny exponent are numbers that two formatters could easily spell
  // differently.
  oddState.state.location->latitude = -0.0;
  oddState.state.location->course = 1e-300;
  EventRequest badState = typical;
  // These two bytes are an overlong form, which UTF-8 forbids, so the refusal has to come from the
  // state and not from the parameters.
  badState.state.pushNotificationToken = "\xc0\xaf";
  EventRequest nanLocation = typical;
  nanLocation.state.location->speed = std::nan("");
  // A list with one null element whose kept type name is then set to "StringValue". Its tag and
  // its real class disagree, and both routes must resolve that the same way.
  std::shared_ptr<ListValue> retagged = std::make_shared<ListValue>(Values{nullptr});
  WireForm<Value>::keepType(*retagged, "StringValue");

  // The nesting rows sit on either side of the limit: exactly kMaxValueNesting lists are written
  // directly, one more is not. The rows with invalid UTF-8 put different faults in different
  // places, such as a character cut short in a parameter name and an encoded surrogate in a tag,
  // because each text is written at its own point and must be checked there.
  const std::vector<Row> rows = {
      {"a typical purchase", typical, true},
      {"no parameters", EventRequest{"e", {}, testing::sampleState()}, true},
      {"no location", noLocation, true},
      {"escapes, odd enumerations and numbers in the state", oddState, true},
      {"every scalar and the plain value",
       [] {
         EventRequest r{"all", {}, testing::sampleState()};
         r.parameters.emplace_back("s", std::make_shared<StringValue>(""));
         r.parameters.emplace_back("d", std::make_shared<DoubleValue>(-0.0));
         r.parameters.emplace_back("d2", std::make_shared<DoubleValue>(1e21));
         r.parameters.emplace_back(
             "l", std::make_shared<LongValue>(std::numeric_limits<std::int64_t>::min()));
         r.parameters.emplace_back("b", std::make_shared<BooleanValue>(true));
         r.parameters.emplace_back("v", std::make_shared<Value>("custom \"tag\""));
         // A parameter may have no value at all; the null pointer must be written, not followed.
         r.parameters.emplace_back("null", nullptr);
         r.parameters.emplace_back("host", std::make_shared<Tagged>());
         r.parameters.emplace_back("empty list", std::make_shared<ListValue>(Values{}));
         r.parameters.emplace_back(
             "empty params", std::make_shared<ParameterListValue>(std::vector<EventParameter>{}));
         return r;
       }(),
       true},
      {"a tag naming another class", withParameter("t", retagged), true},
      {"control characters, DEL and emoji in names and strings",
       withParameter(std::string("n\x01\x7f\t", 4),
                     std::make_shared<StringValue>("\xf0\x9f\x98\x80\b\f\r/\\")),
       true},
      {"values nested to the bound", withParameter("deep", nestedLists(model::kMaxValueNesting)),
       true},
      {"values nested past the bound",
       withParameter("deep", nestedLists(model::kMaxValueNesting + 1)), false},
      {"a non-finite double", withParameter("d", std::make_shared<DoubleValue>(INFINITY)), false},
      {"a NaN deep in a list",
       withParameter("l", std::make_shared<ListValue>(
                              Values{std::make_shared<LongValue>(1),
                                     std::make_shared<ListValue>(
                                         Values{std::make_shared<DoubleValue>(std::nan(""))})})),
       false},
      {"invalid UTF-8 in a string value",
       withParameter("s", std::make_shared<StringValue>("ok\xff")), false},
      {"invalid UTF-8 in a parameter name",
       withParameter("\xe2\x82", std::make_shared<LongValue>(1)), false},
      {"invalid UTF-8 in a tag", withParameter("v", std::make_shared<Value>("\xed\xa0\x80")),
       false},
      {"invalid UTF-8 in the event name", EventRequest{"\xc3", {}, testing::sampleState()}, false},
      {"invalid UTF-8 in the state", badState, false},
      {"a non-finite number in the location", nanLocation, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    expectTheTreesBytes(row.request, row.direct);
  }
}

// Random bodies: values of every kind nested a few levels, doubles of any bit pattern, texts over
// bytes that need escapes or are not valid UTF-8 at all.
TEST(EventRequestText, RandomBodiesHaveTheTreesBytes) {
  // The fixed seed gives the same sequence of draws on every run, so a failing body can be met
  // again.
  std::mt19937_64 random(41);
  // Whole characters (plain, escaped, control, two to four bytes), and now and then a byte that is
  // never valid.
  const std::vector<std::string> characters = {
      "a",    "Z",    "0",    " ",  "\"",       "\\",           "/",
      "\x01", "\x1f", "\x7f", "\n", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  const auto text = [&](bool mayBreak) {
    std::string out;
    // Draws the length once, from 0 to 6 characters, and counts it down; empty texts are therefore
    // among the cases.
    for (std::size_t k = random() % 7; k > 0; --k) out += characters[random() % characters.size()];
    // About one text in twenty gets a 0xff byte. The + 1 lets it land after the last character
    // too, and keeps the modulus above zero for an empty text.
    if (mayBreak && random() % 20 == 0) out.insert(random() % (out.size() + 1), 1, '\xff');
    return out;
  };
  const auto number = [&] {
    // A quarter of the numbers are 64 random bits taken as a double, which can yield NaN,
    // infinities and subnormal values. Copying the bytes is the defined way to reinterpret them.
    if (random() % 4 == 0) {
      const std::uint64_t bits = random();
      double value = 0;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    // The other numbers have at most two decimals and run from -10000.00 to 9999.99: a draw of
    // 1234567 becomes 234567 and then 2345.67.
    return static_cast<double>(static_cast<std::int64_t>(random() % 2000000) - 1000000) / 100.0;
  };
  // A std::function, because the lambda has to call itself by name for nested values, which a
  // variable declared auto could not do in its own initialiser.
  std::function<std::shared_ptr<Value>(int)> value = [&](int depth) -> std::shared_ptr<Value> {
    // Cases 5 and 6 are the containers. From depth 3 on only the first five kinds can be drawn, so
    // at most three containers nest and the recursion ends.
    switch (random() % (depth < 3 ? 7 : 5)) {
      case 0:
        return std::make_shared<StringValue>(text(true));
      case 1:
        return std::make_shared<DoubleValue>(number());
      case 2:
        return std::make_shared<LongValue>(static_cast<std::int64_t>(random()));
      case 3:
        return std::make_shared<BooleanValue>(random() % 2 == 0);
      case 4:
        return std::make_shared<Value>(text(true));
      case 5: {
        Values elements;
        for (std::size_t i = random() % 4; i > 0; --i) elements.push_back(value(depth + 1));
        return std::make_shared<ListValue>(std::move(elements));
      }
      default: {
        std::vector<EventParameter> parameters;
        for (std::size_t i = random() % 4; i > 0; --i) {
          parameters.emplace_back(text(true), value(depth + 1));
        }
        return std::make_shared<ParameterListValue>(std::move(parameters));
      }
    }
  };
  int direct = 0;
  constexpr int kBodies = 1500;
  for (int i = 0; i < kBodies; ++i) {
    EventRequest request{text(true), {}, testing::sampleState(random() % 2 == 0)};
    for (std::size_t k = random() % 7; k > 0; --k)
      request.parameters.emplace_back(text(true), value(0));
    // The state gets random content too, so a refusal can start outside the parameters and its
    // error path is compared as well.
    request.state.sessionId = text(true);
    request.state.timestamp = random();
    request.state.battery.level = number();
    // Half of the bodies have no location, so the optional has to be tested before its altitude is
    // set.
    if (request.state.location) request.state.location->altitude = number();
    SCOPED_TRACE(i);
    const auto tree = json::encode(request.toJson());
    const auto written = json::encodeText(request);
    ASSERT_EQ(written.has_value(), tree.has_value());
    if (tree) {
      EXPECT_EQ(*written, *tree);
      // Counts the bodies that the tree can encode. Despite its name it does not record which
      // route wrote them.
      ++direct;
    } else {
      EXPECT_EQ(written.error().describe(), tree.error().describe());
    }
  }
  // Both answers occur in numbers.
  EXPECT_GT(direct, kBodies / 10);
  // Of 1500 bodies, more than 150 must be encoded and more than 150 refused. Otherwise a change to
  // the generators could leave one of the two branches above almost unused while the test still
  // passed.
  EXPECT_GT(kBodies - direct, kBodies / 10);
}

}  // namespace
}  // namespace vernalo

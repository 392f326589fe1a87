/*
 * Exercises a JSON codec driven by constexpr field tables: each entry pairs a key with a member
 * pointer, and the same table both writes a struct and reads it back. The models' toJson and
 * fromJson only forward to their table, and the tests reach them directly or through encodeText
 * and decodeText. An enum takes part through an EnumText specialisation, and a type without its
 * own toJson through a WireForm one. Expected results are exact texts, paths and messages, so a
 * change of key order or wording in the codec shows up here.
 */
#include "json/Json.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vernalo::json {
namespace models {

enum class Shade { Light, Dark };
const char* rawValue(Shade shade) { return shade == Shade::Light ? "Light" : "Dark"; }
// Matches the exact spelling only; anything else gives nullopt, which the read reports as "unknown
// value", as the "Dim" case below expects.
std::optional<Shade> shadeFromRaw(std::string_view raw) {
  if (raw == "Light") return Shade::Light;
  if (raw == "Dark") return Shade::Dark;
  return std::nullopt;
}

struct Leaf {
  std::int64_t n = 0;
  std::optional<std::string> note;

  Json toJson() const;
  static Decoded<Leaf> fromJson(const Json& value, const std::string& path = "");
  bool operator==(const Leaf&) const = default;
};

// One field of every kind a table takes.
struct Sample {
  bool flag = false;
  float ratio = 0;
  std::uint64_t big = 0;
  Shade shade = Shade::Light;
  Leaf leaf;
  std::vector<Leaf> leaves;
  std::map<std::string, std::int64_t> counts;
  std::optional<std::vector<std::string>> tags;
  std::optional<Json> kept;

  Json toJson() const;
  static Decoded<Sample> fromJson(const Json& value, const std::string& path = "");
  bool operator==(const Sample&) const = default;
};

}  // namespace models

// Has to be declared before kSampleFields first uses the enum, and in the template's own namespace
// rather than in models, which is why models is closed and reopened around it.
template <>
struct EnumText<models::Shade>
    : EnumFunctions<models::Shade, &models::rawValue, &models::shadeFromRaw> {};

namespace models {

constexpr auto kLeafFields = fields(required("n", &Leaf::n), json::optional("note", &Leaf::note));
Json Leaf::toJson() const { return kLeafFields.write(*this); }
Decoded<Leaf> Leaf::fromJson(const Json& value, const std::string& path) {
  return kLeafFields.read(value, path);
}

// The order of entries is a contract twice over: it is the order of keys in the written text, and
// the order in which faults are looked for, so the first faulty entry is the one reported.
constexpr auto kSampleFields =
    fields(required("flag", &Sample::flag), required("ratio", &Sample::ratio),
           required("big", &Sample::big), required("shade", &Sample::shade),
           required("leaf", &Sample::leaf), required("leaves", &Sample::leaves),
           required("counts", &Sample::counts), json::optional("tags", &Sample::tags),
           json::optional("kept", &Sample::kept));
Json Sample::toJson() const { return kSampleFields.write(*this); }
Decoded<Sample> Sample::fromJson(const Json& value, const std::string& path) {
  return kSampleFields.read(value, path);
}

// The failure cases below edit this value by pointer, so its shape matters: "/leaves/1/n" needs a
// second leaf and "/tags/0" a first tag.
Sample sample() {
  Sample s;
  s.flag = true;
  s.ratio = 0.5F;
  // The largest 64-bit unsigned value: a detour through a signed integer or a double would not
  // bring it back unchanged.
  s.big = 18446744073709551615ULL;
  s.shade = Shade::Dark;
  s.leaf = Leaf{7, "seven"};
  s.leaves = {Leaf{1, std::nullopt}, Leaf{2, "two"}};
  // Given out of order on purpose: std::map sorts its keys, so the text has "a" before "b". The
  // raw JSON in `kept` instead keeps "z" before "a", as it was parsed.
  s.counts = {{"b", 2}, {"a", 1}};
  s.tags = std::vector<std::string>{"x"};
  s.kept = Json::parse(R"({"z":1,"a":[null]})");
  return s;
}

}  // namespace models

namespace {

using models::Sample;

// Builds from the inside out, moving each value into its new parent: depth 1 gives [], depth 3
// gives [[[]]].
Json nestedArrays(int depth) {
  Json value = Json::array();
  for (int i = 1; i < depth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// The limit is inclusive: kMaxDepth levels still encode, and one more is already beyond it. The
// 100000-level value must come back as an error, not as text.
TEST(JsonEncode, RefusesValuesTooDeepToSerialise) {
  EXPECT_TRUE(encode(nestedArrays(kMaxDepth)).has_value());
  auto deep = encode(nestedArrays(100000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().message.find("nesting"), std::string::npos);
  EXPECT_TRUE(withinDepth(nestedArrays(kMaxDepth)));
  EXPECT_FALSE(withinDepth(nestedArrays(kMaxDepth + 1)));
}

TEST(JsonCodec, ArraysMapsAndEnumsNameTheFailingPath) {
  auto doc = parse(R"({"list":[1,2,"x"],"map":{"a":"1","b":2}})");
  ASSERT_TRUE(doc.has_value());
  auto reader = ObjectReader::of(*doc, "root");
  auto list = reader->required<std::vector<std::int64_t>>("list");
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().path, "root.list[2]");
  auto map = reader->required<std::map<std::string, std::string>>("map");
  ASSERT_FALSE(map.has_value());
  EXPECT_EQ(map.error().path, "root.map.b");
  // The outer value() unwraps the decode result, which succeeds; the inner optional is what is
  // empty for an absent key.
  EXPECT_FALSE(reader->optional<std::vector<std::int64_t>>("absent").value().has_value());
}

}  // namespace
}  // namespace vernalo::json

namespace vernalo::json {
namespace {

TEST(FieldTable, WritesDeclaredOrderAndLeavesOutAbsentOptionals) {
  EXPECT_EQ(encodeText(models::sample()).value(),
            R"({"flag":true,"ratio":0.5,"big":18446744073709551615,"shade":"Dark",)"
            R"("leaf":{"n":7,"note":"seven"},"leaves":[{"n":1},{"n":2,"note":"two"}],)"
            R"("counts":{"a":1,"b":2},"tags":["x"],"kept":{"z":1,"a":[null]}})");
  // Only optionals are left out: empty containers, zeros and false are still written.
  EXPECT_EQ(encodeText(Sample{}).value(),
            R"({"flag":false,"ratio":0.0,"big":0,"shade":"Light","leaf":{"n":0},"leaves":[],)"
            R"("counts":{}})");
  for (const Sample& s : {models::sample(), Sample{}}) {
    EXPECT_EQ(decodeText<Sample>(*encodeText(s)).value(), s);
  }
}

TEST(FieldTable, ReadingFailsAtTheFirstFaultyFieldWithItsPath) {
  struct Case {
    const char* pointer;  // "" = the root; a trailing "-" removes the member
    Json value;
    const char* path;  // nullptr = reads
    const char* message;
  };
  // A missing key and a null are told apart for required fields, while a null optional reads
  // without error. Null elements still fail even inside an optional array ("/tags/0"). Nothing is
  // coerced: 1 is no boolean and 1.5 is not truncated to an integer.
  const Case cases[] = {
      {"/flag-", nullptr, "root.flag", "key missing"},
      {"/flag", nullptr, "root.flag", "value is null"},
      {"/flag", 1, "root.flag", "expected boolean, found number"},
      {"/ratio", "0.5", "root.ratio", "expected number, found string"},
      {"/big", -1, "root.big", "integer out of range"},
      {"/shade", "Dim", "root.shade", "unknown value"},
      {"/shade", 1, "root.shade", "expected string, found number"},
      {"/leaf", Json::array(), "root.leaf", "expected object, found array"},
      {"/leaf/n", 1.5, "root.leaf.n", "expected integer, found non-integral number"},
      {"/leaf/note", 3, "root.leaf.note", "expected string, found number"},
      {"/leaves/1/n", "x", "root.leaves[1].n", "expected integer, found string"},
      {"/leaves/0", nullptr, "root.leaves[0]", "expected object, found null"},
      {"/leaves", Json::object(), "root.leaves", "expected array, found object"},
      {"/counts/b", true, "root.counts.b", "expected integer, found boolean"},
      {"/counts/b", nullptr, "root.counts.b", "value is null"},
      {"/tags", 3, "root.tags", "expected array, found number"},
      {"/tags/0", nullptr, "root.tags[0]", "value is null"},
      {"", "text", "root", "expected object, found string"},
      {"/tags", nullptr, nullptr, nullptr},
      {"/kept", nullptr, nullptr, nullptr},
      {"/leaf/note", nullptr, nullptr, nullptr},
      {"/unknown", Json::array({1}), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Built afresh for each case, so one case's edit cannot leak into the next.
    Json doc = models::sample().toJson();
    std::string pointer = c.pointer;
    if (!pointer.empty() && pointer.back() == '-') {
      pointer.pop_back();
      // Erases a key of the root object, so the "-" form suits top-level members only: "/flag-"
      // becomes "/flag", then "flag".
      doc.erase(pointer.substr(1));
    } else {
      // An empty pointer addresses the root, so that case replaces the whole document; a key not
      // yet there, such as "/unknown", is created.
      doc[Json::json_pointer(pointer)] = c.value;
    }
    auto read = Sample::fromJson(doc, "root");
    if (c.path == nullptr) {
      // The streamed operands are evaluated only when the expectation fails, so error() is not
      // called on a successful read.
      EXPECT_TRUE(read.has_value()) << c.pointer << ": " << read.error().describe();
      continue;
    }
    ASSERT_FALSE(read.has_value()) << c.pointer;
    EXPECT_EQ(read.error().path, c.path) << c.pointer;
    EXPECT_EQ(read.error().message, c.message) << c.pointer;
  }
  // Both "counts" and "flag" are wrong here. Erasing "flag" before setting it again moves it to
  // the end, because assigning to an existing key would keep its place. With no path passed in,
  // the reported path has no "root." in front.
  Json twoFaults = models::sample().toJson();
  twoFaults["counts"] = 1;
  twoFaults.erase("flag");
  twoFaults["flag"] = "yes";  // now after "counts" in the text
  EXPECT_EQ(Sample::fromJson(twoFaults).error().path, "flag") << "declared order, not text order";
}

}  // namespace
}  // namespace vernalo::json

// A type whose wire form lives outside it (as a public type's does) and that has no default.
namespace vernalo::json::models {
struct Tagged {
  explicit Tagged(std::string tag) : tag(std::move(tag)) {}
  std::string tag;
  std::optional<std::int64_t> size;
  bool operator==(const Tagged&) const = default;
};
struct Holder {
  std::vector<Tagged> tagged;
  Json toJson() const;
  static Decoded<Holder> fromJson(const Json& value, const std::string& path = "");
};
}  // namespace vernalo::json::models

// Must come before kHolderFields and the Model check below, since both rely on this form for
// Tagged.
template <>
struct vernalo::WireForm<vernalo::json::models::Tagged> {
  using Tagged = json::models::Tagged;
  static constexpr auto kFields =
      json::fields(json::required("tag", &Tagged::tag), json::optional("size", &Tagged::size));
  static json::Json toJson(const Tagged& t) { return kFields.write(t); }
  static json::Decoded<Tagged> fromJson(const json::Json& value, const std::string& path = "") {
    // A starting value is passed because Tagged cannot be default-constructed. Its tag does not
    // reach a caller: "tag" is required, so a read either overwrites it or fails.
    return kFields.read(value, path, Tagged(""));
  }
};

namespace vernalo::json::models {
constexpr auto kHolderFields = fields(required("tagged", &Holder::tagged));
Json Holder::toJson() const { return kHolderFields.write(*this); }
Decoded<Holder> Holder::fromJson(const Json& value, const std::string& path) {
  return kHolderFields.read(value, path);
}

namespace {

TEST(FieldTable, TakesModelsWrittenThroughTheirWireForm) {
  // Shows both routes to being a model: Holder through its own members, Tagged through its
  // WireForm.
  static_assert(Model<Tagged> && Model<Holder>);
  Holder holder;
  holder.tagged = {Tagged("a"), Tagged("b")};
  holder.tagged[1].size = 2;
  EXPECT_EQ(encodeText(holder).value(), R"({"tagged":[{"tag":"a"},{"tag":"b","size":2}]})");
  EXPECT_EQ(decodeText<Holder>(*encodeText(holder)).value().tagged, holder.tagged);
  // The second element lacks its required tag, so the index in the path is 1; describe() joins
  // path and message with a colon.
  auto bad = decodeText<Holder>(R"({"tagged":[{"tag":"a"},{"size":2}]})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().describe(), "tagged[1].tag: key missing");
}

}  // namespace
}  // namespace vernalo::json::models

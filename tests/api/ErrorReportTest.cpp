/*
 * Checks the error report's JSON in both directions, the ordering of custom logs, and the handling
 * of very long cause chains. sampleError() supplies the full report that is round-tripped and then
 * damaged one value at a time, and chain() builds the linked causes. The long chains are there
 * because freeing, writing or reading them with one stack frame per link would exhaust the stack.
 */
#include "api/ErrorReport.hpp"

#include <gtest/gtest.h>

#include "api/WireSamples.hpp"

namespace vernalo {
namespace {

// Builds from the root cause outwards, so the returned head has the highest number: chain(3) is E2
// caused by E1 caused by E0. Zero links give null.
std::shared_ptr<const ErrorDetail> chain(int links) {
  std::shared_ptr<const ErrorDetail> detail;
  for (int i = 0; i < links; ++i) {
    // Moving the old head into the new link leaves no second owner behind, so dropping the head of
    // a finished chain can free all of it.
    detail = std::make_shared<const ErrorDetail>("E" + std::to_string(i), std::nullopt,
                                                 std::vector<TraceItem>{}, std::move(detail));
  }
  return detail;
}

// Mixes present and absent optional values on purpose: the first thread has a state but no
// priority, the second a priority of 0 but no state.
ApplicationError sampleError() {
  ApplicationError e;
  e.id = "crash-1";
  e.timestamp = 1765700000123ULL;
  e.dateTime = "2025-12-14T08:13:20.123Z";
  e.isFatal = true;
  e.exception = std::make_shared<const ErrorDetail>(
      "NSRangeException", "index 3 beyond bounds",
      std::vector<TraceItem>{{"Shop", "0x1a2b", std::nullopt, -1}}, chain(2));
  e.threads = {ThreadInfo{"main",
                          false,
                          "crashed",
                          std::nullopt,
                          {TraceItem{"libsystem", "abort", "abort.c", 0}},
                          {"crashed", "currentThread"}},
               ThreadInfo{"worker", false, std::nullopt, 0, {}, {}}};
  e.customData = {{"domain", "Shop"}, {"code", "3"}};
  e.customLogs = {CustomLog{5, "opened cart"}, CustomLog{7, "paid"}};
  e.errorDump = R"({"report":{}})";
  return e;
}

TEST(ErrorReport, RoundTrips) {
  const ErrorRequest request{sampleError(), testing::sampleState()};
  auto text = json::encode(request.toJson());
  ASSERT_TRUE(text.has_value());
  auto back = ErrorRequest::fromJson(*json::parse(*text));
  ASSERT_TRUE(back.has_value()) << back.error().describe();
  EXPECT_EQ(*back, request);
  // Compares the trees as well, which would show a difference in written form that the equality of
  // the objects does not look at.
  EXPECT_EQ(back->toJson(), request.toJson());
}

TEST(ErrorReport, WrittenForms) {
  ApplicationError bare;
  // Absent optional values leave their key out, whereas empty collections are still written as []
  // or {}.
  json::Json j = bare.toJson();
  EXPECT_FALSE(j.contains("exception"));
  EXPECT_FALSE(j.contains("errorDump"));
  EXPECT_EQ(j["threads"].dump(), "[]");
  EXPECT_EQ(j["customData"].dump(), "{}");
  EXPECT_EQ(j["customLogs"].dump(), "[]");

  ErrorDetail plain("E", std::nullopt, {}, nullptr);
  EXPECT_EQ(plain.toJson().dump(), R"({"className":"E","stackTrace":[]})");
  EXPECT_EQ(chain(3)->toJson().dump(),
            R"({"className":"E2","stackTrace":[],"causedBy":{"className":"E1","stackTrace":[],)"
            R"("causedBy":{"className":"E0","stackTrace":[]}}})");

  const ThreadInfo zero{"t", false, std::nullopt, 0, {}, {}};
  const ThreadInfo none{"t", false, std::nullopt, std::nullopt, {}, {}};
  // A priority of 0 is a real value and is written; only an absent one drops the key.
  EXPECT_EQ(zero.toJson()["priority"], 0);
  EXPECT_FALSE(none.toJson().contains("priority"));
}

TEST(ErrorReport, DecodeRules) {
  const json::Json good = sampleError().toJson();
  struct Case {
    const char* pointer;
    json::Json value;
    bool ok;
  };
  // Each row overwrites one value in a good report. A line number may be -1 but a timestamp may
  // not, null counts as absent for the optional exception but is refused for the required class
  // name, and an unknown key is ignored.
  const Case cases[] = {
      {"/timestamp", -1, false},
      {"/timestamp", 1.5, false},
      {"/threads/0/stackTrace/0/lineNumber", -1, true},
      {"/threads/0/stackTrace/0/lineNumber", "0", false},
      {"/customLogs/0/timestamp", -1, false},
      {"/customData/domain", 5, false},
      {"/exception", nullptr, true},
      {"/exception/causedBy/className", nullptr, false},
      {"/threads/1/tags/0", 1, false},
      {"/somethingNew", true, true},
  };
  for (const auto& c : cases) {
    json::Json doc = good;
    // The second thread has no tags, so an array has to be in place before the pointer can fill
    // its element 0.
    if (std::string(c.pointer) == "/threads/1/tags/0")
      doc["threads"][1]["tags"] = json::Json::array();
    doc[json::Json::json_pointer(c.pointer)] = c.value;
    EXPECT_EQ(ApplicationError::fromJson(doc).has_value(), c.ok) << c.pointer;
  }
  json::Json noAnr = good;
  noAnr.erase("isAnrDetected");
  EXPECT_FALSE(ApplicationError::fromJson(noAnr).has_value());
  json::Json badFrame = good;
  badFrame["threads"][0]["stackTrace"][0].erase("methodName");
  auto r = ApplicationError::fromJson(badFrame);
  ASSERT_FALSE(r.has_value());
  // Array positions appear in brackets, so the path leads to the exact frame that lacks its key.
  EXPECT_EQ(r.error().path, "threads[0].stackTrace[0].methodName");
}

TEST(CustomLog, OrderedByTimestampEqualOnlyWithSameText) {
  const CustomLog a{5, "a"};
  const CustomLog b{5, "b"};
  const CustomLog later{7, "a"};
  EXPECT_TRUE(a < later);
  EXPECT_TRUE(later > a);
  // With equal timestamps and different texts, neither log is less, greater or equal. Code that
  // takes "neither less nor greater" to mean equal would be wrong here.
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(a > b);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == (CustomLog{5, "a"}));
  EXPECT_EQ(a <=> b, std::partial_ordering::unordered);
}

TEST(ErrorDetail, MillionLinkChainFreesAndEncodesWithoutStackOverflow) {
  auto head = chain(1000000);
  std::shared_ptr<const ErrorDetail> middle = head;
  // Walks half a million links down while head still owns the chain, leaving 500000 links from
  // middle to the end.
  for (int i = 0; i < 500000; ++i) middle = middle->causedBy();
  head.reset();  // frees the upper half in a loop; stops at the link still held
  ASSERT_TRUE(middle);
  int remaining = 0;
  for (const ErrorDetail* link = middle.get(); link != nullptr; link = link->causedBy().get()) {
    ++remaining;
  }
  EXPECT_EQ(remaining, 500000);

  // Writing it is refused as too deep rather than overflowing the serialiser.
  ApplicationError error;
  error.exception = middle;
  auto encoded = json::encode(error.toJson());
  EXPECT_FALSE(encoded.has_value());
  // Drops only one of two owners: error.exception still holds the chain, which is freed when error
  // goes out of scope.
  middle.reset();
}

TEST(ErrorDetail, ReadsDeepChainsWithoutRecursion) {
  json::Json doc = json::Json::object();
  doc["className"] = "E";
  doc["stackTrace"] = json::Json::array();
  for (int i = 0; i < 100000; ++i) {
    json::Json outer = json::Json::object();
    outer["className"] = "E";
    outer["stackTrace"] = json::Json::array();
    // Moving the inner document avoids copying every level built so far on each of the 100000
    // turns.
    outer["causedBy"] = std::move(doc);
    doc = std::move(outer);
  }
  auto read = ErrorDetail::fromJson(doc);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(ErrorDetail::equal(*read, *read));
}

}  // namespace
}  // namespace vernalo

/*
 * Checks the marks that travel with a request as properties: a lane id, a stop number and a
 * refresh flag. A table applies one writer at a time to the same request and reads the three marks
 * back, including values of the wrong type put under the same keys. Further tests show that
 * stamping keeps existing properties, and that the marks follow a copied request but stay out of
 * what a collector receives. The stamping calls return the stamped request, so they nest, and
 * their result has to be kept.
 */
#include "events/lanes/VernaloRequestStamp.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>

#include "core/network/RequestPropertyKeys.hpp"
#include "platform/net/UrlSession.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;

// The address must parse, since the result is dereferenced unchecked. Method, header and body are
// filled in so that a stamp that altered one of them would show up in a comparison with the
// original.
platform::UrlRequest requestTo(const std::string& url) {
  platform::UrlRequest request(*platform::Url::parse(url));
  request.setMethod("POST");
  request.setValue("application/json", "Content-Type");
  request.setBody(std::string(R"({"name":"n"})"));
  return request;
}

// A writer that puts `value` under `key` directly, as a foreign writer might.
std::function<platform::UrlRequest(platform::UrlRequest)> withProperty(const char* key,
                                                                       json::Json value) {
  // The request is taken by value, so the property lands on a copy and the request shared by the
  // rows of the table stays unmarked. Only the pointer of the key is captured, so the key has to
  // outlive the writer, as a constant does.
  return [key, value](platform::UrlRequest request) {
    request.setProperty(key, value);
    return request;
  };
}

TEST(VernaloRequestStampTest, WritersAndReadersTable) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::function<platform::UrlRequest(platform::UrlRequest)> write;
    std::optional<std::string> lane;
    std::optional<std::uint64_t> stop;
    bool refresh;
  };
  const Case cases[] = {
      {"never stamped", [](auto r) { return r; }, std::nullopt, std::nullopt, false},
      {"lane", [](auto r) { return VernaloRequestStamp::stamp(r, "aaaa"); }, "aaaa", std::nullopt,
       false},
      {"second lane wins",
       [](auto r) { return VernaloRequestStamp::stamp(VernaloRequestStamp::stamp(r, "a"), "b"); },
       "b", std::nullopt, false},
      {"lane then stop",
       [](auto r) {
         return VernaloRequestStamp::markStopFlush(VernaloRequestStamp::stamp(r, "a"), 4);
       },
       "a", 4, false},
      {"stop 0", [](auto r) { return VernaloRequestStamp::markStopFlush(r, 0); }, std::nullopt, 0,
       false},
      {"largest stop", [kMax](auto r) { return VernaloRequestStamp::markStopFlush(r, kMax); },
       std::nullopt, kMax, false},
      {"refresh of a lane",
       [](auto r) { return VernaloRequestStamp::markRefresh(VernaloRequestStamp::stamp(r, "a")); },
       "a", std::nullopt, true},
      // Values of another type read as absent.
      {"lane not a string", withProperty(kRequestPropertyLane, json::Json(12)), std::nullopt,
       std::nullopt, false},
      {"stop not a number", withProperty(kRequestPropertyStopFlush, json::Json("4")), std::nullopt,
       std::nullopt, false},
      {"stop negative", withProperty(kRequestPropertyStopFlush, json::Json(-1)), std::nullopt,
       std::nullopt, false},
      {"stop fractional", withProperty(kRequestPropertyStopFlush, json::Json(1.5)), std::nullopt,
       std::nullopt, false},
      {"stop Boolean", withProperty(kRequestPropertyStopFlush, json::Json(true)), std::nullopt,
       std::nullopt, false},
      {"refresh not a Boolean", withProperty(kRequestPropertyLaneRefresh, json::Json(1)),
       std::nullopt, std::nullopt, false},
      {"refresh false", withProperty(kRequestPropertyLaneRefresh, json::Json(false)), std::nullopt,
       std::nullopt, false},
  };
  const auto original = requestTo("https://api.example.com/sdk/events");
  for (const auto& c : cases) {
    const auto stamped = c.write(original);
    EXPECT_EQ(VernaloRequestStamp::laneId(stamped), c.lane) << c.name;
    // An absent mark and a zero are different answers: "stop 0" has to give 0, while "stop
    // negative" gives nothing. The row with the largest 64-bit value would fail if the number
    // passed through a signed or floating-point type on its way.
    EXPECT_EQ(VernaloRequestStamp::stopFlush(stamped), c.stop) << c.name;
    EXPECT_EQ(VernaloRequestStamp::isRefresh(stamped), c.refresh) << c.name;
    // Stamping never changes what is sent.
    EXPECT_EQ(stamped.url(), original.url()) << c.name;
    EXPECT_EQ(stamped.method(), original.method()) << c.name;
    EXPECT_EQ(stamped.headers(), original.headers()) << c.name;
    EXPECT_EQ(stamped.body(), original.body()) << c.name;
  }
}

TEST(VernaloRequestStampTest, OtherPropertiesStay) {
  auto request = requestTo("https://api.example.com/sdk/events");
  request.setProperty(kRequestPropertySkipsBundleQueue, json::Json(true));
  request = VernaloRequestStamp::markRefresh(VernaloRequestStamp::stamp(request, "a"));
  EXPECT_EQ(*request.property(kRequestPropertySkipsBundleQueue), json::Json(true));
  // The three are the property set by hand, the lane and the refresh flag, so stamping added its
  // own two and replaced nothing.
  EXPECT_EQ(request.properties().size(), 3u);
}

TEST(VernaloRequestStampTest, StampsSurviveCopiesAndChangesAndNeverReachTheWire) {
  test::TestCollector collector;
  auto stamped = VernaloRequestStamp::markRefresh(VernaloRequestStamp::markStopFlush(
      VernaloRequestStamp::stamp(requestTo(collector.url("/sdk/events")), "0123456789abcdef"), 9));
  // A copy changed in its headers and body afterwards still carries every stamp.
  platform::UrlRequest copy = stamped;
  copy.setValue("yes", "X-Later");
  copy.setBody(std::string(R"({"name":"changed"})"));
  EXPECT_EQ(VernaloRequestStamp::laneId(copy), "0123456789abcdef");
  EXPECT_EQ(VernaloRequestStamp::stopFlush(copy), 9u);
  EXPECT_TRUE(VernaloRequestStamp::isRefresh(copy));

  std::promise<platform::DataTaskOutcome> done;
  auto answered = done.get_future();
  auto session = platform::UrlSession::make();
  session->send(copy, [&done](platform::DataTaskOutcome outcome) { done.set_value(outcome); });
  // The wait is bounded so that a request without an answer fails the test instead of hanging it.
  ASSERT_EQ(answered.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(answered.get());
  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& received = requests[0];
  EXPECT_EQ(received.body, R"({"name":"changed"})");
  EXPECT_EQ(received.header("X-Later"), "yes");
  for (const auto& [name, value] : received.headers) {
    for (const char* key : {"VernaloLane", "VernaloLaneRefresh", "VernaloStopFlush"}) {
      // Header names are case-insensitive, so both sides are lowered before they are compared. The
      // check on the value below catches a lane id that was sent under some other name.
      EXPECT_NE(platform::toLowerAscii(name), platform::toLowerAscii(key));
      EXPECT_EQ(value.find("0123456789abcdef"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace vernalo

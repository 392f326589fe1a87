/*
 * Checks which requests may go into the stored event queue instead of out to the network, and what
 * their sender gets back. The keepable test judges a request by its method, its endpoint path and
 * the property that bypasses the queue. Keeping it stores one record under a lane and answers a
 * synthetic 202; a request that may not be kept, or that the store cannot take, fails as
 * cancelled. The tests share the fixture's storage, limits and log capture, so a test that reads
 * back one record per round empties the storage first.
 */
#include "events/kept/VernaloKeptRequests.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/network/RequestPropertyKeys.hpp"
#include "events/lanes/VernaloRequestStamp.hpp"
#include "events/storage/BatchStorage.hpp"
#include "events/storage/StorageTestSupport.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {
namespace {

// The URL is dereferenced unchecked, so it must parse. Passing nullopt leaves the request without
// a method, which differs from leaving the argument out.
platform::UrlRequest post(const std::string& url, std::optional<std::string> method = "POST") {
  platform::UrlRequest request(*platform::Url::parse(url));
  request.setMethod(std::move(method));
  request.setBody(bodyWith("S-1"));
  return request;
}

// The mark is taken as JSON, not as a bool, so that a table can also plant a value of the wrong
// type, such as the text "true".
platform::UrlRequest bypassing(platform::UrlRequest request, json::Json mark) {
  request.setProperty(kRequestPropertySkipsBundleQueue, std::move(mark));
  return request;
}

class VernaloKeptRequestsTest : public StorageTest {
 protected:
  // The level belongs to the logger and outlasts the fixture, so it is saved here and put back in
  // TearDown; otherwise later tests would run at verbose.
  void SetUp() override {
    StorageTest::SetUp();
    previousLevel_ = ln.logLevel();
    ln.setLogLevel(LogLevel::verbose);
  }
  void TearDown() override {
    ln.setLogLevel(previousLevel_);
    StorageTest::TearDown();
  }

  // Its records live as long as the fixture's limits say.
  BatchStorageRouter storage{[this] { return makeStore(); }, limits};
  LogCapture log;

 private:
  LogLevel previousLevel_ = LogLevel::info;
};

// The endpoint is matched at the end of the path, so "/v2/sdk/events" is judged as "/sdk/events".
// The method is compared without regard to case. An endpoint outside the known ones is refused,
// and so is a keepable one whose bypass mark is the boolean true; false or the text "true" does
// not count as a mark.
TEST_F(VernaloKeptRequestsTest, CanKeepTable) {
  const std::string base = "https://api.example.com";
  struct Case {
    platform::UrlRequest request;
    bool keepable;
  };
  const Case cases[] = {
      {post(base + "/sdk/events"), true},
      {post(base + "/sdk/locations"), true},
      {post(base + "/sdk/visits"), true},
      {post(base + "/sdk/geofence-transitions"), true},
      {post(base + "/sdk/network-metrics"), true},
      {post(base + "/sdk/errors"), true},
      {post(base + "/sdk/events", std::nullopt), true},  // no method: judged as POST
      {post(base + "/sdk/events", "post"), true},
      {post(base + "/sdk/events", "GET"), false},
      {post(base + "/sdk/sessions"), false},
      {post(base + "/sdk/remote-config"), false},
      {post(base + "/sdk/ingest/bundles"), false},
      {post(base + "/sdk/screen-recording/shots"), false},
      {post(base + "/v2/sdk/events"), true},  // a base URL with a path: the endpoint below it
      {post(base + "/v2/sdk/sessions"), false},
      {post(base + "/sdk/unknown"), false},
      {bypassing(post(base + "/sdk/events"), true), false},
      {bypassing(post(base + "/sdk/errors"), true), false},
      {bypassing(post(base + "/sdk/events"), false), true},
      {bypassing(post(base + "/sdk/events"), "true"), true},
      {platform::UrlRequest(), false},  // no URL
  };
  for (const auto& c : cases) {
    // The last row has no URL, so the label for a failure must be chosen before anything is
    // dereferenced.
    const auto url = c.request.url() ? c.request.url()->absoluteString() : "(none)";
    EXPECT_EQ(VernaloKeptRequests::canKeep(c.request), c.keepable) << url;
  }
}

// A stamped lane wins over the current one: the first row is stamped with kLaneA while kLaneB is
// current, and its record is expected under kLaneA. The current lane is the fallback for a request
// without a stamp.
TEST_F(VernaloKeptRequestsTest, KeepQueuesUnderTheStampedLaneAndAnswersA202) {
  const std::optional<std::string> currentLane = kLaneB;
  struct Case {
    std::optional<std::string> lane;
    std::optional<std::string> requestId;
    std::optional<std::string> body;
    const char* expectedLane;
  };
  const Case cases[] = {
      {kLaneA, "5B7A6C2E-8D1F-4A3B-9C0D-1E2F3A4B5C6D", bodyWith("S-1"), kLaneA},
      {std::nullopt, std::nullopt, bodyWith("S-1"), kLaneB},  // unstamped: the current lane
      {kLaneA, std::nullopt, std::nullopt, kLaneA},           // no body is still queued
  };
  for (const auto& c : cases) {
    // Each round starts with an empty queue, so the single record read back below is the one this
    // round stored.
    ASSERT_TRUE(storage.removeAll());
    auto request = post("https://api.example.com/sdk/locations");
    // Replaces the body that post() set; for the last row this takes the body away.
    request.setBody(c.body);
    if (c.lane) request = VernaloRequestStamp::stamp(request, *c.lane);
    // Set after stamping, because the stamp call returns the request that is used from here on.
    if (c.requestId) request.setValue(*c.requestId, "x-tremok-sdk-request-id");

    auto kept = VernaloKeptRequests::keep(request, storage, currentLane);
    ASSERT_TRUE(kept) << kept.error().errorDescription();
    EXPECT_EQ(kept->body, "");
    const auto& answer = kept->response;
    EXPECT_EQ(answer.statusCode(), 202);
    EXPECT_EQ(answer.httpVersion(), "HTTP/1.1");
    EXPECT_EQ(answer.url(), request.url());
    // The exact count makes an additional header fail the test, not just a missing one.
    ASSERT_EQ(answer.headers().size(), 3u);
    EXPECT_EQ(answer.value("x-tremok-synthetic"), "queued");
    EXPECT_EQ(answer.value("x-tremok-queue-reason"), "kept");
    const auto requestId = answer.value("x-tremok-request-id").value_or("");
    if (c.requestId) {
      EXPECT_EQ(requestId, *c.requestId);
    } else {
      // Without an id on the request one is made up. The pattern checks the length and the
      // characters (uppercase hex digits and hyphens), not where the hyphens stand.
      EXPECT_TRUE(std::regex_match(requestId, std::regex("[0-9A-F-]{36}"))) << requestId;
    }

    const auto queued = storage.getAllEvents();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].metadata.lane, c.expectedLane);
    EXPECT_EQ(queued[0].metadata.originalEndpoint, "/sdk/locations");
    EXPECT_EQ(queued[0].type, APIEndpoint::Location().batchMessageType);
    // A missing body is stored as an empty payload, so the record exists either way.
    EXPECT_EQ(queued[0].payload, c.body.value_or(""));
  }
  // The capture is not cleared between rounds: three rounds with one line each give 3.
  EXPECT_EQ(log.count("Kept /sdk/locations in its lane's event queue; it leaves at the next pass"),
            3);
}

// A kept record lives as long as the queue's batching limits say when it is made: a settings change
// reaches the next record.
TEST_F(VernaloKeptRequestsTest, AKeptRecordLivesAsLongAsTheLimitsInForceAtItsMaking) {
  const auto request =
      VernaloRequestStamp::stamp(post("https://api.example.com/sdk/locations"), kLaneA);
  // The same storage object serves both rounds, so the lifetime must be taken from the limits when
  // the record is made. 72 hours give 259200 seconds and 2 hours give 7200.
  for (std::int64_t hours : {72, 2}) {
    ASSERT_TRUE(storage.removeAll());
    limits.updateFromConnectivitySettings(
        BatchingConfiguration::ConnectivityLimits{hours, 50, 32768, 60});
    ASSERT_TRUE(VernaloKeptRequests::keep(request, storage, std::nullopt));
    const auto queued = storage.getAllEvents();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_DOUBLE_EQ(queued[0].metadata.expiresAt - queued[0].metadata.createdAt,
                     static_cast<double>(hours) * 3600.0)
        << hours;
  }
}

// Two requests fail for their endpoint, the third for its bypass mark although its endpoint is
// keepable.
TEST_F(VernaloKeptRequestsTest, ARequestThatCannotBeKeptFailsCancelledAndStoresNothing) {
  for (const auto& request : {post("https://api.example.com/sdk/sessions"),
                              post("https://api.example.com/sdk/remote-config"),
                              bypassing(post("https://api.example.com/sdk/events"), true)}) {
    auto kept = VernaloKeptRequests::keep(request, storage, std::nullopt);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().kind(), SimplifiedAPIError::Kind::networkError);
    ASSERT_NE(kept.error().underlying(), nullptr);
    EXPECT_EQ(kept.error().underlying()->domain, "NSURLErrorDomain");
    // In NSURLErrorDomain -999 is the code for a cancelled request, so callers can handle this
    // like any other cancellation.
    EXPECT_EQ(kept.error().underlying()->code, -999);
  }
  EXPECT_TRUE(storage.getAllEvents().empty());
  // Neither the success line nor the storage failure line appears: the refusal comes before the
  // storage is tried.
  EXPECT_FALSE(log.contains("Kept"));
  EXPECT_FALSE(log.contains("Could not keep"));
}

TEST_F(VernaloKeptRequestsTest, AStorageFailureIsLoggedWithoutTheBodyAndNotKept) {
  ASSERT_TRUE(storage.removeAll());  // the store exists; now its folder cannot take files
  // A regular file takes the folder's path, so nothing can be created below it. Unlike removed
  // write permission, this also stops a process running as root.
  std::filesystem::remove_all(folder());
  ASSERT_TRUE(platform::FileSystem::shared()->writeAtomically(folder(), "not a folder",
                                                              platform::kOwnerOnlyFileMode));
  auto request = post("https://api.example.com/sdk/events");
  request.setBody(bodyWith("SECRET-SESSION"));
  auto kept = VernaloKeptRequests::keep(request, storage, std::nullopt);
  ASSERT_FALSE(kept);
  // The sender sees the same code as for a request that may not be kept; the log line is what
  // tells the two apart.
  EXPECT_EQ(kept.error().underlying()->code, -999);
  EXPECT_EQ(log.count("Could not keep /sdk/events in the event queue: "), 1);
  // Every captured line is searched, not just the failure line, since the body could leak through
  // a message of another layer.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("SECRET-SESSION"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vernalo::testing

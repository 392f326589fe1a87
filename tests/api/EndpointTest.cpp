/*
 * Holds the endpoint descriptions against one expected table, then checks that EndpointFactory
 * finds the same descriptions again from a URL path and a method. table() feeds both directions,
 * so a changed endpoint needs its row changed once. The remaining tests cover what the factory
 * must turn down, base URLs with a path of their own, and the spellings of HttpMethod.
 */
#include "api/Endpoint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vernalo {
namespace {

// One endpoint beside the values it must hold. The fields are filled by position, and several
// neighbours are bools, so swapping two of them in a row still compiles.
struct Row {
  Endpoint endpoint;
  const char* path;
  bool requiresToken;
  bool isStart;
  const char* type;
  bool batching;
  bool offline;
  double expiration;
};

// Error() is called without an argument here, so its row describes the default form, the one that
// does not skip the bundle queue.
std::vector<Row> table() {
  return {
      {APIEndpoint::Start(), "/sdk/sessions", false, true, "session", false, false, 0},
      {APIEndpoint::Event(), "/sdk/events", true, false, "event", true, true, 604800},
      {APIEndpoint::Location(), "/sdk/locations", true, false, "location", true, true, 604800},
      {APIEndpoint::Visit(), "/sdk/visits", true, false, "visit", true, true, 604800},
      {APIEndpoint::GeofenceTransition(), "/sdk/geofence-transitions", true, false,
       "geofence-transition", true, true, 259200},
      {APIEndpoint::UrlPerformance(), "/sdk/network-metrics", true, false, "network-metric", true,
       true, 432000},
      {APIEndpoint::Error(), "/sdk/errors", true, false, "error", true, true, 432000},
      {APIEndpoint::RemoteConfig(), "/sdk/remote-config", true, false, "remote-config", false,
       false, 259200},
      {APIEndpoint::BatchIngestion(), "/sdk/ingest/bundles", true, false, "ingestion", false, false,
       0},
      {APIEndpoint::ScreenRecordingShots(), "/sdk/screen-recording/shots", true, false,
       "screen-recording", true, false, 0},
  };
}

TEST(Endpoint, TenDescriptionsHoldTheirRowAndGoOutAsPost) {
  for (const Row& row : table()) {
    const Endpoint& e = row.endpoint;
    // Adds the path to each failure message, since the expectations below do not say which row
    // they belong to.
    SCOPED_TRACE(row.path);
    EXPECT_EQ(e.path, row.path);
    EXPECT_EQ(e.method, HttpMethod::Post);
    EXPECT_EQ(e.requiresToken, row.requiresToken);
    EXPECT_EQ(e.isStartRequest, row.isStart);
    EXPECT_EQ(e.batchMessageType, row.type);
    EXPECT_EQ(e.supportsBatching, row.batching);
    EXPECT_EQ(e.canCollectOffline, row.offline);
    EXPECT_EQ(e.expirationInterval, row.expiration);
    // This has no column because it is false in every row; the call after the loop covers the form
    // that sets it.
    EXPECT_FALSE(e.skipsBundleQueue);
    EXPECT_EQ(e.httpMethodToken(), "POST");
  }
  EXPECT_TRUE(APIEndpoint::Error(true).skipsBundleQueue);
}

TEST(EndpointFactory, RebuildsKnownPathsWithPostInAnyCase) {
  for (const Row& row : table()) {
    // This endpoint has a description but cannot be rebuilt from its path. The table of refused
    // inputs below expects exactly that.
    if (row.endpoint == APIEndpoint::ScreenRecordingShots()) continue;
    for (const char* method : {"POST", "Post", "post"}) {
      auto e = EndpointFactory::from(row.path, method);
      ASSERT_TRUE(e.has_value()) << row.path << " " << method;
      // Compares whole endpoints, so the rebuilt one must also carry the row's flags and
      // expiration, not just its path.
      EXPECT_EQ(*e, row.endpoint);
    }
  }
}

TEST(EndpointFactory, GivesNothingForUnknownPathsAndOtherMethods) {
  struct Case {
    const char* path;
    const char* method;
  };
  // Case is ignored for the method but not for the path, and a trailing slash makes a different
  // path. An empty method is refused and does not fall back to POST.
  const Case cases[] = {
      {"/sdk/events", "GET"},   {"/sdk/events", "put"},
      {"/sdk/events", ""},      {"/sdk/events/", "POST"},
      {"/SDK/EVENTS", "POST"},  {"/sdk/screen-recording/shots", "POST"},
      {"/sdk/unknown", "POST"}, {"", "POST"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(EndpointFactory::from(c.path, c.method).has_value()) << c.path << " " << c.method;
  }
}

TEST(EndpointFactory, RecognisesTheEndpointBelowTheBaseUrlsOwnPath) {
  struct Case {
    const char* urlPath;
    std::optional<Endpoint> endpoint;
  };
  // Only the end of the path decides. In "/sdk/events/sdk/errors" the first "/sdk/" belongs to the
  // base, so the answer is the error endpoint, and a search that stopped at the first known path
  // would wrongly give events.
  const Case cases[] = {
      {"/api/v2/sdk/events", APIEndpoint::Event()},
      {"/collect/sdk/ingest/bundles", APIEndpoint::BatchIngestion()},
      {"/a/b/c/sdk/sessions", APIEndpoint::Start()},
      // A base whose own path holds "/sdk/" or ends in "/sdk".
      {"/sdk/sdk/locations", APIEndpoint::Location()},
      {"/sdk/events/sdk/errors", APIEndpoint::Error(false)},
      // Below the base the rules stay strict.
      {"/api/v2/sdk/events/", std::nullopt},
      {"/api/v2/SDK/events", std::nullopt},
      {"/api/v2/sdk/screen-recording/shots", std::nullopt},
      {"/api/v2/events", std::nullopt},
      {"/api/v2/sdk/events/extra", std::nullopt},
  };
  for (const auto& c : cases) {
    // Compares two optionals, so a std::nullopt row passes only if the factory gives nothing as
    // well.
    EXPECT_EQ(EndpointFactory::from(c.urlPath, "POST"), c.endpoint) << c.urlPath;
  }
  EXPECT_EQ(EndpointFactory::pathBelowBase("/api/v2/sdk/events"), "/sdk/events");
  // A path without a known ending gives an empty string, not the input unchanged.
  EXPECT_EQ(EndpointFactory::pathBelowBase("/api/v2/events"), "");
}

TEST(EndpointFactory, SessionsIsTheStart) {
  auto e = EndpointFactory::from("/sdk/sessions", "POST");
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->isStartRequest);
  // The start request is the one row in the table that needs no token.
  EXPECT_FALSE(e->requiresToken);
  EXPECT_EQ(e->batchMessageType, "session");
  EXPECT_FALSE(e->supportsBatching);
  EXPECT_FALSE(e->canCollectOffline);
  auto error = EndpointFactory::from("/sdk/errors", "POST");
  ASSERT_TRUE(error.has_value());
  // A path and a method carry no word about skipping the queue, so an error endpoint rebuilt from
  // them has the flag off.
  EXPECT_FALSE(error->skipsBundleQueue);
}

TEST(HttpMethod, RawValuesTokensAndJson) {
  EXPECT_EQ(httpMethodFromRawValue("options"), HttpMethod::Options);
  // Empty and unrecognised names both become Unknown instead of failing, which leaves the caller
  // to look for that value.
  EXPECT_EQ(httpMethodFromRawValue(""), HttpMethod::Unknown);
  EXPECT_EQ(httpMethodFromRawValue("PROPFIND"), HttpMethod::Unknown);
  EXPECT_EQ(httpMethodFromRawValue("Unknown"), HttpMethod::Unknown);
  EXPECT_STREQ(rawValue(HttpMethod::Unknown), "Unknown");
  EXPECT_EQ(httpToken(HttpMethod::Post), "POST");
  // The JSON form is "Post" while the token sent in a request is "POST"; reading accepts both, and
  // lower case too.
  EXPECT_EQ(httpMethodToJson(HttpMethod::Post).dump(), "\"Post\"");
  for (const char* text : {"\"POST\"", "\"post\"", "\"Post\""}) {
    auto m = httpMethodFromJson(json::Json::parse(text));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m, HttpMethod::Post);
  }
  // A JSON number is an error here, not another way to arrive at Unknown.
  EXPECT_FALSE(httpMethodFromJson(json::Json(1)).has_value());
}

}  // namespace
}  // namespace vernalo

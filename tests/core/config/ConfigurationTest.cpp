/*
 * Tests the SDK configuration: its JSON form, the raw values of its enums, the batching limits
 * taken from a start response, and the holder of the configuration in force. The decoding tests
 * splice their text together around a shared networking fragment. The batching tests feed limits
 * in, then read both the getters and the captured log, so they need a logger level low enough for
 * the messages to be written. The last test edits one holder from several threads.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include <vernalo/SdkConfiguration.hpp>
#include "core/config/BatchingConfiguration.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/config/SdkConfigurationJson.hpp"
#include "core/log/SdkLogger.hpp"
#include "support/common/LogCapture.hpp"
#include "support/core/LoggerLevels.hpp"

namespace vernalo {
namespace {

using json::Json;

// A bare member without outer braces, to be spliced between a test's own keys and its closing
// brace. It has all four networking keys, so a case using it can fail only for its other members.
const char* kNetworking =
    R"("networking":{"actorsEnabled":false,"batchingEnabled":true,"requestMaxConcurrentInFlight":4,"requestMaxConnectionsPerHost":0})";

// The parse result is dereferenced unchecked, so the text has to be well-formed JSON; a bad case
// must be refused by fromJson for its content.
Json parsed(const std::string& text) { return *json::parse(text); }

TEST(SdkConfigurationJson, DecodesMinimalObject) {
  auto config = WireForm<SdkConfiguration>::fromJson(
      parsed(std::string(R"({"apiKey":"k","logLevel":2,)") + kNetworking + "}"));
  ASSERT_TRUE(config.has_value()) << config.error().describe();
  EXPECT_EQ(config->apiKey, "k");
  EXPECT_FALSE(config->apiBaseURL.has_value());
  EXPECT_FALSE(config->apiSslCertificatePemUrl.has_value());
  EXPECT_FALSE(config->pushToken.has_value());
  EXPECT_EQ(config->logLevel, LogLevel::info);
  EXPECT_EQ(config->networking.requestMaxConcurrentInFlight, 4);
}

TEST(SdkConfigurationJson, RefusesIncompleteOrInvalid) {
  // Each text departs from a good object in one respect, so a failure points at a single check. A
  // logLevel given as a string is not converted to a number, and the case without
  // requestMaxConnectionsPerHost shows that the nested object has to be complete too.
  const std::string cases[] = {
      R"({"apiKey":"k","logLevel":2})",                                   // no networking
      std::string(R"({"apiKey":"k",)") + kNetworking + "}",               // no logLevel
      std::string(R"({"apiKey":"k","logLevel":7,)") + kNetworking + "}",  // not a level
      std::string(R"({"logLevel":2,)") + kNetworking + "}",               // no apiKey
      std::string(R"({"apiKey":"k","logLevel":"2",)") + kNetworking + "}",
      R"({"apiKey":"k","logLevel":2,"networking":{"actorsEnabled":false,"batchingEnabled":true,"requestMaxConcurrentInFlight":4}})",
      // The PEM location is a URL: text that is no URL fails like a wrong type.
      std::string(R"({"apiKey":"k","logLevel":2,"apiSslCertificatePemUrl":"",)") + kNetworking +
          "}",
      std::string(R"({"apiKey":"k","logLevel":2,"apiSslCertificatePemUrl":"a b.pem",)") +
          kNetworking + "}",
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(WireForm<SdkConfiguration>::fromJson(parsed(text)).has_value()) << text;
  }
}

TEST(SdkConfigurationJson, RoundTripsAndOmitsAbsentKeys) {
  // Every optional is filled and all four networking values differ from the defaults in the
  // encoded text below (false, true, 0, 0), so a member dropped on the way out or back cannot pass
  // unnoticed as a default.
  SdkConfiguration full("key", "https://api.example.test", "file:///tmp/pin.pem", "push",
                        LogLevel::debug, NetworkingConfiguration(true, false, 3, 2));
  auto back = WireForm<SdkConfiguration>::fromJson(WireForm<SdkConfiguration>::toJson(full));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, full);

  SdkConfiguration bare("key", std::nullopt, std::nullopt, std::nullopt, LogLevel::error);
  // Comparing the encoded text pins the key order as well, and shows that an empty optional leaves
  // its key out instead of writing null. The level is written as its raw number.
  EXPECT_EQ(
      *json::encode(WireForm<SdkConfiguration>::toJson(bare)),
      R"({"apiKey":"key","logLevel":4,"networking":{"actorsEnabled":false,"batchingEnabled":true,"requestMaxConcurrentInFlight":0,"requestMaxConnectionsPerHost":0}})");
}

TEST(ConfigurationEnums, RawValuesAndTexts) {
  EXPECT_EQ(sdkStartStateFromRaw(2), SdkStartState::skipped);
  EXPECT_STREQ(description(*sdkStartStateFromRaw(2)), "Skipped");
  EXPECT_FALSE(sdkStartStateFromRaw(3).has_value());
  EXPECT_EQ(genderFrom(1), UserGender::male);
  EXPECT_FALSE(genderFrom(2).has_value());
  EXPECT_FALSE(genderFrom(std::nullopt).has_value());
  EXPECT_STREQ(stringValue(UserGender::female), "Female");
}

// Each limit on its own: a positive value is taken (raised to its floor), a value that is not
// positive is refused with one warning naming the setting and the limit keeps what it had: the
// default, or the last good value of an earlier answer.
TEST(BatchingConfiguration, ConnectivityTable) {
  using Limits = BatchingConfiguration::ConnectivityLimits;
  testing::LoggerLevels levels{LogLevel::warning};  // the refusals are warnings
  struct Case {
    const char* what;
    std::optional<Limits> earlier;  // a good answer applied first
    // In order: event age in hours, events per batch, bytes per batch, time in queue in minutes.
    // The getters give both times in seconds, so 72 becomes 72 * 3600 = 259200 and 30 becomes 30 *
    // 60 = 1800.
    Limits in;
    double age;
    std::int64_t perBatch;
    std::int64_t bytes;
    double inQueue;
    // How many limits are refused, one warning for each. The row raised to the floors has 1: its
    // 10 bytes are positive and go up to 1024, but its queue time of 0 is refused and stays at the
    // default 3600.
    int refused;
  };
  // In the overflow row INT64_MAX * 3600 does not fit in 64 bits, so the expected seconds stop at
  // INT64_MAX instead of wrapping round to a wrong or negative age.
  const Case cases[] = {
      {"taken", std::nullopt, {72, 100, 65536, 30}, 259200, 100, 65536, 1800, 0},
      {"raised to the floors", std::nullopt, {1, 1, 10, 0}, 3600, 1, 1024, 3600, 1},
      {"zeros keep the defaults", std::nullopt, {0, 0, 0, 0}, 259200, 50, 32768, 3600, 4},
      {"negatives keep the defaults", std::nullopt, {-1, -5, -5, -5}, 259200, 50, 32768, 3600, 4},
      {"zeros keep the last good values",
       Limits{48, 20, 4096, 10},
       {0, 0, 0, 0},
       172800,
       20,
       4096,
       600,
       4},
      {"one bad value costs only its own limit",
       Limits{48, 20, 4096, 10},
       {-1, 30, 8192, 20},
       172800,
       30,
       8192,
       1200,
       1},
      {"overflowing products saturate",
       std::nullopt,
       {INT64_MAX, 1, 1, INT64_MAX},
       static_cast<double>(INT64_MAX),
       1,
       1024,
       static_cast<double>(INT64_MAX),
       0},
      {"the most negative age is refused",
       std::nullopt,
       {INT64_MIN, 1, 1, 1},
       259200,
       1,
       1024,
       60,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BatchingConfiguration config;
    if (c.earlier) config.updateFromConnectivitySettings(c.earlier);
    // Capturing starts after the earlier answer, so only messages caused by c.in are counted.
    testing::LogCapture capture;
    config.updateFromConnectivitySettings(c.in);
    EXPECT_EQ(config.maxEventAge(), c.age);
    EXPECT_EQ(config.maxEventsPerBatch(), c.perBatch);
    EXPECT_EQ(config.maxBatchBytes(), c.bytes);
    EXPECT_EQ(config.maxTimeInQueue(), c.inQueue);
    EXPECT_FALSE(config.jitterEnabled());
    EXPECT_EQ(capture.count("is not positive; the limit keeps its last good value"), c.refused);
    for (const auto& entry : capture.entries()) {
      EXPECT_EQ(entry.type, platform::LogType::error) << entry.message;  // a warning (level 3)
    }
  }
  BatchingConfiguration config;
  testing::LogCapture capture;
  // Only the third limit is 0, so a single warning is due, under the name maximumBundleBytes. The
  // expected text stops at the bracket that opens the source location.
  config.updateFromConnectivitySettings(Limits{72, 50, 0, 30});
  EXPECT_EQ(
      capture.count("[SDK] [api] [Settings] connectivity setting maximumBundleBytes refused: 0 is "
                    "not positive; the limit keeps its last good value ["),
      1);
  config.updateFromConnectivitySettings(Limits{5, 6, 7000, 8});
  config.updateFromConnectivitySettings(std::nullopt);  // absent: unchanged
  EXPECT_EQ(config.maxEventAge(), 18000);
  EXPECT_EQ(config.maxBatchBytes(), 7000);
}

TEST(BatchingConfiguration, LogsTheNewLimitsAtDebugThroughLaAndNothingWhenAbsent) {
  const LogLevel saved = la.logLevel();
  la.setLogLevel(LogLevel::debug);
  testing::LogCapture capture;
  BatchingConfiguration config;
  config.updateFromConnectivitySettings(std::nullopt);
  EXPECT_TRUE(capture.entries().empty());
  config.updateFromConnectivitySettings(
      BatchingConfiguration::ConnectivityLimits{72, 100, 65536, 30});
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, platform::LogType::debug);
  // With position 0, rfind can match only at the very start, which makes this a prefix test; the
  // source location after the bracket is left open.
  EXPECT_EQ(
      entries[0].message.rfind("[SDK] [api] Updated batching configuration from start response:\n"
                               "- Max Event Age: 259200.0s\n- Max Events Per Batch: 100\n"
                               "- Max Batch Bytes: 65536\n- Max Time In Queue: 1800.0s [",
                               0),
      0u)
      << entries[0].message;
  la.setLogLevel(LogLevel::info);  // level 1 messages stay out at info
  // All four values are positive, so there is no refusal to log either, and the count stays at the
  // one entry from before.
  config.updateFromConnectivitySettings(BatchingConfiguration::ConnectivityLimits{1, 1, 1, 1});
  EXPECT_EQ(capture.entries().size(), 1u);
  la.setLogLevel(saved);
}

TEST(ConfigurationInForce, PlaceholderAndConcurrentEditsAreNotLost) {
  ConfigurationInForce inForce;
  auto first = inForce.current();
  EXPECT_EQ(first->apiKey, "");
  EXPECT_EQ(first->apiBaseURL, std::optional<std::string>(""));
  EXPECT_EQ(first->logLevel, LogLevel::error);

  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        // Reading, adding and storing must act as one step: if two writers started from the same
        // value, one increment would vanish. Four threads with 250 edits each must give exactly
        // 1000.
        inForce.update([](SdkConfiguration& c) { c.networking.requestMaxConnectionsPerHost += 1; });
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(inForce.current()->networking.requestMaxConnectionsPerHost, 1000);
  EXPECT_EQ(first->networking.requestMaxConnectionsPerHost, 0);  // old snapshots never change
}

}  // namespace
}  // namespace vernalo

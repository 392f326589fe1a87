// The installed package: consumers built only from the install prefix (through the CMake package
// and through pkg-config, and the README's own example) start against a collector, log events that
// arrive in a bundle, and stop.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/TestCollector.hpp"
#include "support/TestSandbox.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;

constexpr const char* kStartAnswer =
    R"({"token":"tok-package","sessionId":"ses-package","sdkConfiguration":{)"
    R"("configurationCacheDuration":0,)"
    R"("analyticsSettings":{"applicationLifeCycleObservationEnabled":false,)"
    R"("activityLifeCycleObservationEnabled":false},)"
    R"("performanceSettings":{"enabled":false},)"
    R"("applicationHealthSettings":{"crashReportingEnabled":false,"anrReportingEnabled":false},)"
    R"("notificationSettings":{"localNotificationRenderingEnabled":false,"defaultCategory":""},)"
    R"("locationSettings":{"enabled":false,"visitsEnabled":false,"requestFreshLocation":false,)"
    R"("minimumHorizontalAccuracy":0,"maximumLocationAge":0,"scanningPeriod":0},)"
    R"("geofenceSettings":{"enabled":false},"wifiSettings":{"enabled":false,"scanningPeriod":0},)"
    R"("activityTransitionsSettings":{"enabled":false},)"
    R"("deviceSettings":{"applicationListEnabled":false}}})";

// Runs `command`, answering its exit status and what it printed.
int run(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  return ::pclose(pipe);
}

class InstalledPackageTest : public ::testing::TestWithParam<const char*> {};

TEST_P(InstalledPackageTest, ConsumerStartsLogsAndStopsAgainstTheCollector) {
  test::TestCollector collector;
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, kStartAnswer));
  TestSandbox sandbox;
  const std::string program = std::string(VERNALO_CONSUMER_DIR) + "/" + GetParam();
  std::string output;
  // A consumer that hangs fails here instead of holding the suite until CTest's limit.
  const int status = run("env -u LD_LIBRARY_PATH timeout -k 5 120 '" + program + "' '" +
                             collector.baseUrl() + "' '" + sandbox.root().string() + "'",
                         output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("consumer: start Success"), std::string::npos) << output;
  EXPECT_NE(output.find("consumer: stopped"), std::string::npos) << output;

  EXPECT_NE(output.find("consumer: event taken"), std::string::npos) << output;
  // Started on the main thread: no line about a start from elsewhere.
  EXPECT_EQ(output.find("called on background thread"), std::string::npos) << output;
  const auto sessions = collector.requestsTo("/sdk/sessions");
  ASSERT_EQ(sessions.size(), 1U);
  EXPECT_NE(sessions[0].body.find(R"("apiKey":"consumer-key")"), std::string::npos);
  // The event left in the stop's bundle with the session's token.
  bool delivered = false;
  for (const auto& bundle : collector.requestsTo("/sdk/ingest/bundles")) {
    if (bundle.body.find(R"("name":"consumer_event")") == std::string::npos) continue;
    delivered = true;
    EXPECT_EQ(bundle.header("Authorization"), "Bearer tok-package");
  }
  EXPECT_TRUE(delivered);
}

// The README's host example, built with the README's pkg-config line and run as it stands: it
// prints nothing at the default log level, and both its events arrive in the stop's bundle.
TEST(InstalledPackage, TheReadmeExampleRunsAsWrittenAndDeliversItsEvents) {
  test::TestCollector collector;
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, kStartAnswer));
  TestSandbox sandbox;
  std::string output;
  const int status =
      run("env -u LD_LIBRARY_PATH VERNALO_README_BASE_URL='" + collector.baseUrl() +
              "' VERNALO_README_APP_FOLDER='" + sandbox.root().string() + "' timeout -k 5 120 '" +
              std::string(VERNALO_CONSUMER_DIR) + "/consumer_readme'",
          output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "");
  for (const char* name : {R"("name":"newsletter_opt_in")", R"("name":"tremok_screen_view")"}) {
    std::size_t carrying = 0;
    for (const auto& bundle : collector.requestsTo("/sdk/ingest/bundles")) {
      if (bundle.body.find(name) != std::string::npos) ++carrying;
    }
    EXPECT_EQ(carrying, 1U) << name;
  }
}

// Through the CMake package, through CMake's pkg-config module, and through a plain compiler line
// with pkg-config's flags (run without LD_LIBRARY_PATH).
INSTANTIATE_TEST_SUITE_P(EveryWay, InstalledPackageTest,
                         ::testing::Values("consumer_cmake", "consumer_pkgconfig",
                                           "consumer_plain"));

}  // namespace
}  // namespace vernalo::testing

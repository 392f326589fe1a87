// The whole SDK through its public API, as a host app uses it, against two collectors: a start,
// events in a bundle with the session's token, a stop whose flush delivers what is queued, then a
// restart on another destination while the first one cannot take data: the old destination's data
// is drained to it later, with its own token, and new events go to the new one.
//
// The SDK runs in real time here (no clock can be installed through the public API); every wait is
// bounded by eventually().

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <vernalo/VernaloSDK.hpp>

#include "PublicApiSupport.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/FlushUntil.hpp"
#include "support/common/StartAnswers.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;

// How long an upload asked for may take to arrive, however loaded the machine.
constexpr std::chrono::seconds kWait{30};

TEST(EndToEnd, StartEventsStopAndARestartOnAnotherDestination) {
  const auto root =
      std::filesystem::temp_directory_path() / ("vernalo-e2e-" + std::to_string(::getpid()));
  VernaloHost::setSandboxRoot(root.string());
  VernaloHost::setFrameworkInfo({});
  VernaloHost::setNetworkPath(true, VernaloHost::NetworkInterface::wiredEthernet, false);
  VernaloHost::startMainThread();
  test::TestCollector first;
  test::TestCollector second;
  first.answer("/sdk/sessions",
               ScriptedAnswer::reply(200, test::startAnswer("tok-first", "ses-tok-first")));
  second.answer("/sdk/sessions",
                ScriptedAnswer::reply(200, test::startAnswer("tok-second", "ses-tok-second")));
  auto& sdk = Vernalo::shared();

  // Start; two events; an upload asked for: one bundle with the session's token.
  std::promise<SdkStartState> started;
  sdk.start(configFor("key-first", first.baseUrl()), std::nullopt,
            [&](SdkStartState state) { started.set_value(state); });
  ASSERT_EQ(started.get_future().get(), SdkStartState::success);
  EXPECT_TRUE(sdk.isInitialized());
  EXPECT_EQ(logAndWait("e2e_first"), std::nullopt);
  EXPECT_EQ(logAndWait("e2e_second"), std::nullopt);
  ASSERT_TRUE(flushUntil([&] { return !bundlesWith(first, "e2e_second").empty(); }, kWait));
  const auto bundle = bundlesWith(first, "e2e_first");
  ASSERT_FALSE(bundle.empty());
  EXPECT_EQ(bundle[0].header("Authorization"), "Bearer tok-first");

  // A handled error the app records goes out as a non-fatal error report, in a bundle.
  sdk.record(RecordedError{"AppError", "checkout", 42, "card declined"});
  ASSERT_TRUE(flushUntil([&] { return !bundlesWith(first, "card declined").empty(); }, kWait));
  const auto report = bundlesWith(first, "card declined")[0];
  EXPECT_EQ(report.header("Authorization"), "Bearer tok-first");
  EXPECT_NE(report.body.find(R"("type":"error")"), std::string::npos) << report.body;
  EXPECT_NE(report.body.find(R"("isFatal":false)"), std::string::npos) << report.body;

  // A stop delivers what was queued, with the trigger "stop".
  EXPECT_EQ(logAndWait("e2e_at_stop"), std::nullopt);
  std::promise<void> stopped;
  sdk.stop([&] { stopped.set_value(); });
  ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto atStop = bundlesWith(first, "e2e_at_stop");
  ASSERT_EQ(atStop.size(), 1U);
  EXPECT_EQ(atStop[0].header("x-tremok-upload-trigger"), "stop");
  EXPECT_EQ(atStop[0].header("Authorization"), "Bearer tok-first");

  // Started again on the first destination, which now refuses data: an event stays queued there.
  first.answer(kBundlesPath, ScriptedAnswer::reply(503));
  std::promise<SdkStartState> again;
  sdk.start(configFor("key-first", first.baseUrl()), std::nullopt,
            [&](SdkStartState state) { again.set_value(state); });
  ASSERT_EQ(again.get_future().get(), SdkStartState::success);
  EXPECT_EQ(logAndWait("e2e_left_behind"), std::nullopt);

  // A restart on the second destination; the first one takes data again afterwards.
  sdk.restart(std::nullopt, configFor("key-second", second.baseUrl()));
  ASSERT_TRUE(eventually([&] { return second.requestsTo("/sdk/sessions").size() == 1; },
                         std::chrono::seconds(20)));
  first.answer(kBundlesPath, ScriptedAnswer::reply(200, "{}"));
  EXPECT_EQ(logAndWait("e2e_on_second"), std::nullopt);
  ASSERT_TRUE(flushUntil([&] { return !bundlesWith(second, "e2e_on_second").empty(); }, kWait));
  EXPECT_EQ(bundlesWith(second, "e2e_on_second")[0].header("Authorization"), "Bearer tok-second");
  // The old destination drains in the wake of the current one's uploads: each upload asked for
  // asks for a pass of the old lanes too.
  ASSERT_TRUE(flushUntil([&] { return !bundlesWith(first, "e2e_left_behind").empty(); }, kWait));
  for (const auto& delivered : bundlesWith(first, "e2e_left_behind")) {
    EXPECT_EQ(delivered.header("Authorization"), "Bearer tok-first");
  }
  EXPECT_TRUE(bundlesWith(second, "e2e_left_behind").empty());

  std::promise<void> done;
  sdk.stop([&] { done.set_value(); });
  done.get_future().wait_for(std::chrono::seconds(20));
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
}  // namespace vernalo::testing

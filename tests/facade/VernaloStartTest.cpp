// The facade's start: configuration and Info.plist fallbacks, bad input at the door, the main
// thread, log levels, and the result handling.

#include "facade/FacadeTestSupport.hpp"

#include "core/log/SdkLogger.hpp"

namespace vernalo::testing {
namespace {

using platform::PropertyDictionary;

// Neither a key nor a URL is passed to the start, so both must come from the bundle's dictionary.
// The test follows them into the configuration, the lane, the stored base URL and the body of the
// session request.
TEST_F(FacadeTest, AStartWithoutConfigurationTakesTheInfoPlistKeysAndWritesThemIntoTheConfig) {
  // Has to be in place before the start, which reads the keys when no configuration is given.
  platform::Bundle::setFramework(platform::Bundle::withInfoDictionary(
      PropertyDictionary{{"Vernalo Platform Access Key", "plist-key"},
                         {"Vernalo Platform API Base URL", collector.baseUrl()}}));
  Outcome outcome;

  onMain([&] { facade->start(std::nullopt, std::nullopt, "Manual", outcome.callback()); });

  EXPECT_EQ(outcome.wait(), SdkStartState::success);
  EXPECT_TRUE(outcome.onMain);
  EXPECT_TRUE(facade->isInitialized());
  EXPECT_EQ(facade->sdkConfig()->apiKey, "plist-key");
  EXPECT_EQ(facade->sdkConfig()->apiBaseURL, collector.baseUrl());
  EXPECT_EQ(registry.currentLane(), (VernaloLane{collector.baseUrl(), "plist-key"}));
  EXPECT_EQ(Storage::get<std::string>(StorageKey::apiBaseUrl), collector.baseUrl());
  const auto sent = collector.requestsTo("/sdk/sessions");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_NE(sent[0].body.find(R"("apiKey":"plist-key")"), std::string::npos);
  EXPECT_EQ(events->calls().front(), "window");  // admission opened the foreground window
  EXPECT_TRUE(gate->startRequested());
}

// One bad key or URL and the log line it must cause. An absent URL and an empty one are separate
// cases with the same line.
struct BadStart {
  const char* name;
  std::string key;
  std::optional<std::string> url;  // "collector": the collector's URL
  const char* line;
};

class BadStartTest : public FacadeTest, public ::testing::WithParamInterface<BadStart> {};

TEST_P(BadStartTest, FailsWithItsLineSendsNothingAndAdoptsNoLane) {
  const BadStart& bad = GetParam();
  // The collector's URL belongs to the running fixture, so the case table holds a placeholder that
  // is replaced here. An absent URL does not match it and passes through unchanged.
  const auto url = bad.url == "collector" ? std::optional(collector.baseUrl()) : bad.url;
  Outcome outcome;

  onMain([&] {
    facade->start(SdkConfiguration(bad.key, url, std::nullopt, std::nullopt, LogLevel::verbose),
                  std::nullopt, "Manual", outcome.callback());
  });

  EXPECT_EQ(outcome.wait(), SdkStartState::failure);
  EXPECT_TRUE(outcome.onMain);
  EXPECT_TRUE(logs.contains(bad.line)) << bad.line;
  EXPECT_FALSE(facade->isInitialized());
  EXPECT_FALSE(registry.currentLane());
  // A start refused for its input is not a stop, so the features stay switched on.
  EXPECT_TRUE(facade->lifecycle().featuresSwitchedOn());
  // Runs what is still queued on the main thread first, so a request made from there would be
  // counted.
  drainMain();
  EXPECT_EQ(collector.requestCount(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadStartTest,
    ::testing::Values(
        BadStart{"EmptyKey", "", std::string("collector"), "Missing App Key"},
        BadStart{"NoUrl", "k", std::nullopt, "Missing API Base URL"},
        BadStart{"EmptyUrl", "k", std::string(""), "Missing API Base URL"},
        BadStart{"NotHttp", "k", std::string("ftp://127.0.0.1/x"), "Invalid API Base URL"},
        BadStart{"Relative", "k", std::string("collect/sdk"), "Invalid API Base URL"},
        BadStart{"NoHost", "k", std::string("https:///path"), "Invalid API Base URL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FacadeTest, AStartOffTheMainThreadRunsThereAndCompletesThere) {
  logs.clear();  // the facade was made off the main thread too
  Outcome outcome;

  facade->start(config(), std::nullopt, "Manual", outcome.callback());

  EXPECT_EQ(outcome.wait(), SdkStartState::success);
  EXPECT_TRUE(outcome.onMain);
  // Exactly one warning, for the start itself; the log was cleared to leave out the one from
  // making the facade.
  EXPECT_EQ(logs.count("Vernalo.start() called on background thread: "), 1);
}

TEST_F(FacadeTest, TheSecondStartsLogLevelReachesEveryLoggerButTheStores) {
  // Read before either start, to show at the end that neither changed it.
  const LogLevel storeLevel = lt.logLevel();
  Outcome first;
  Outcome second;
  auto warning = config();
  warning.logLevel = LogLevel::warning;
  auto debug = config();
  debug.logLevel = LogLevel::debug;

  onMain([&] { facade->start(warning, std::nullopt, "Manual", first.callback()); });
  // The first start must be over before the second, so that debug is the last level applied and
  // not overtaken by warning.
  first.wait();
  onMain([&] { facade->start(debug, std::nullopt, "Manual", second.callback()); });
  second.wait();

  for (const SdkLogger* area : {&logger, &le, &ls, &la, &lc, &ll, &lp, &lr, &ln}) {
    EXPECT_EQ(area->logLevel(), LogLevel::debug);
  }
  EXPECT_EQ(lt.logLevel(), storeLevel);
  // The loggers are shared by the whole process, so the level is set back for the tests that
  // follow.
  updateAllLoggerLevels(LogLevel::info);
}

TEST_F(FacadeTest, AFailedSessionStartLeavesTheFacadeUninitialized) {
  // The input is good here and the request is sent; it is the collector's 403 that fails the
  // start.
  collector.answer("/sdk/sessions", test::ScriptedAnswer::reply(403));
  Outcome outcome;

  onMain([&] { facade->start(config(), std::nullopt, "Manual", outcome.callback()); });

  EXPECT_EQ(outcome.wait(), SdkStartState::failure);
  EXPECT_FALSE(facade->isInitialized());
  EXPECT_TRUE(logs.contains("[SDK_did_failed_start]"));
}

}  // namespace
}  // namespace vernalo::testing

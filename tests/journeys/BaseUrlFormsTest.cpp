// A base URL as hosts write it: without a path, with a trailing slash, with a path of its own (a
// collection service behind a proxy path), with a path and a trailing slash, with a host name and a
// port. Behind each, the start reaches "<base>/sdk/sessions" with one slash between, events wait in
// the queue and leave in bundles, and an event logged offline is kept and delivered afterwards.

#include <functional>
#include <ostream>
#include <string>

#include "facade/VernaloSdk.hpp"
#include "journeys/JourneySupport.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/OfflineMode.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;

struct BaseUrlForm {
  const char* name;
  std::function<std::string(const TestCollector&)> base;
  std::string prefix;  // the path below which the requests arrive
};

void PrintTo(const BaseUrlForm& form, std::ostream* out) { *out << form.name; }

std::string hostAndPort(const TestCollector& collector, const char* host) {
  return std::string("http://") + host + ":" + std::to_string(collector.port());
}

class BaseUrlFormsTest : public ::testing::TestWithParam<BaseUrlForm> {};

TEST_P(BaseUrlFormsTest, BundlesAndTheOfflineQueueWorkBehindIt) {
  const BaseUrlForm& form = GetParam();
  const std::string name = form.name;
  TestCollector collector;
  collector.answer(form.prefix + "/sdk/sessions",
                   ScriptedAnswer::reply(200, test::startAnswer("tok-" + name, "ses-" + name)));
  const std::string bundles = form.prefix + "/sdk/ingest/bundles";
  const auto before = VernaloSdk::process().pipelineMetrics().copy();

  ASSERT_EQ(startOnMain(SdkConfiguration("key-" + name, form.base(collector), std::nullopt,
                                         std::nullopt, LogLevel::error)),
            SdkStartState::success);
  EXPECT_EQ(collector.requestsTo(form.prefix + "/sdk/sessions").size(), 1U);

  // Online: the events wait in the queue and leave together in a bundle when asked.
  for (const char* event : {"journey_first", "journey_second", "journey_third"}) {
    EXPECT_EQ(logAndWait(event), std::nullopt) << event;
  }
  ASSERT_TRUE(
      flushUntil([&] { return requestsCarrying(collector, bundles, "journey_third") == 1; }));
  // An upload pass the start's answer sets off may take the first event ahead of the others.
  int counted = 0;
  for (const auto& bundle : collector.requestsTo(bundles)) {
    counted += std::stoi(bundle.header("x-tremok-batch-count").value_or("0"));
    EXPECT_EQ(bundle.header("Authorization"), "Bearer tok-" + name);
  }
  EXPECT_EQ(counted, 3);

  // Offline: an event is kept in the queue and answered at once; it leaves once the path is back.
  VernaloHost::setNetworkPath(false, VernaloHost::NetworkInterface::wiredEthernet, false);
  ASSERT_TRUE(eventually([] { return VernaloSdk::process().offline().isOffline(); }));
  EXPECT_EQ(logAndWait("journey_offline"), std::nullopt);
  EXPECT_EQ(requestsCarrying(collector, bundles, "journey_offline"), 0U);
  VernaloHost::setNetworkPath(true, VernaloHost::NetworkInterface::wiredEthernet, false);
  ASSERT_TRUE(eventually([] { return !VernaloSdk::process().offline().isOffline(); }));
  ASSERT_TRUE(
      flushUntil([&] { return requestsCarrying(collector, bundles, "journey_offline") == 1; }));
  ASSERT_TRUE(stopAndWait());

  const auto after = VernaloSdk::process().pipelineMetrics().copy();
  EXPECT_EQ(after.queuedBatchingCount - before.queuedBatchingCount, 3);
  EXPECT_EQ(after.queuedOfflineCount - before.queuedOfflineCount, 1);
  // Every event once, nothing sent alone, every request below the base's path with one slash.
  for (const char* event :
       {"journey_first", "journey_second", "journey_third", "journey_offline"}) {
    EXPECT_EQ(requestsCarrying(collector, bundles, event), 1U) << event;
  }
  EXPECT_TRUE(collector.requestsTo(form.prefix + "/sdk/events").empty());
  for (const auto& request : collector.requests()) {
    EXPECT_EQ(request.path.rfind(form.prefix + "/sdk/", 0), 0U) << request.path;
    EXPECT_EQ(request.path.find("//"), std::string::npos) << request.path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BaseUrlFormsTest,
    ::testing::Values(
        BaseUrlForm{"NoPath", [](const TestCollector& c) { return c.baseUrl(); }, ""},
        BaseUrlForm{"TrailingSlash", [](const TestCollector& c) { return c.baseUrl() + "/"; }, ""},
        BaseUrlForm{"Path", [](const TestCollector& c) { return c.baseUrl() + "/api/v2"; },
                    "/api/v2"},
        BaseUrlForm{"PathWithTrailingSlash",
                    [](const TestCollector& c) { return c.baseUrl() + "/api/v2/"; }, "/api/v2"},
        BaseUrlForm{"HostNamePortAndPath",
                    [](const TestCollector& c) { return hostAndPort(c, "localhost") + "/collect"; },
                    "/collect"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vernalo::testing

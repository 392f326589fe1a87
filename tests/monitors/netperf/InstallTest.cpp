// The exchanges' installers and the feature's switch as the start service turns it.

#include <gtest/gtest.h>

#include "facade/Features.hpp"
#include "monitors/netperf/MonitorFixture.hpp"
#include "monitors/netperf/NPMCompositeSessionDelegate.hpp"
#include "monitors/netperf/NPMURLSessionSwizzlers.hpp"
#include "platform/net/UrlSessionMethods.hpp"
#include "support/common/LogCapture.hpp"
#include "support/core/LoggerLevels.hpp"

namespace vernalo::testing {
namespace {

using M = platform::UrlSessionMethods;
using R = NPMURLSessionRequestSwizzler;

// The implementation object under each platform selector of the six task forms.
std::vector<const void*> taskForms(const platform::RuntimeClass& table) {
  // The order is relied on: index 5 is dataTaskWithURL:, the entry the install test removes. A
  // missing method gives a null pointer.
  return {table.method<M::DataTaskWithRequestCompletion>(M::kDataTaskWithRequestCompletion).get(),
          table.method<M::DataTaskWithUrlCompletion>(M::kDataTaskWithUrlCompletion).get(),
          table.method<M::UploadTaskFromData>(M::kUploadTaskFromData).get(),
          table.method<M::DownloadTaskWithRequestCompletion>(M::kDownloadTaskWithRequestCompletion)
              .get(),
          table.method<M::DataTaskWithRequest>(M::kDataTaskWithRequest).get(),
          table.method<M::DataTaskWithUrl>(M::kDataTaskWithUrl).get()};
}

TEST(NetperfInstallTest, TheTaskFormsInstallOnceAndAMissingEntryLeavesTheOtherFive) {
  platform::RuntimeClass table("NSURLSession");
  M::addPlatformMethods(table);
  // Removed before the installer runs, so it meets a class that lacks one of the six platform
  // methods.
  table.removeMethod(M::kDataTaskWithUrl);
  const auto before = taskForms(table);
  R installer(table, NetworkPerformanceMonitor::create());
  LoggerLevels levels{LogLevel::info};
  LogCapture log;

  installer.performSwizzling();
  // The second call must change nothing. The counts of 1 below show that it neither applies the
  // exchange again nor retries the entry that failed.
  installer.performSwizzling();

  EXPECT_EQ(log.count("Applying cooperative URLSession swizzling..."), 1);
  EXPECT_EQ(log.count("Cooperative swizzling already applied"), 1);
  EXPECT_EQ(log.count("[NPM] Failed to swizzle "), 1);
  EXPECT_TRUE(log.contains("[NPM] Failed to swizzle dataTaskWithURL:"));
  const auto after = taskForms(table);
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i == 5) {
      EXPECT_EQ(after[i], nullptr);
    } else {
      // A changed address means that the platform selector now leads to a different
      // implementation.
      EXPECT_NE(after[i], before[i]) << i;
    }
  }
  // The installer's own selector is answered even though the platform entry it belongs with is
  // gone.
  EXPECT_TRUE(table.respondsTo(R::kDataTaskWithURL));
}

TEST(NetperfInstallTest, TheFactoryExchangeStaysInForceAndWrapsOnce) {
  platform::RuntimeClass table("NSURLSession");
  M::addPlatformMethods(table);
  NPMURLSessionSwizzler installer(table, NetworkPerformanceMonitor::create());
  LoggerLevels levels{LogLevel::info};
  LogCapture log;
  // Looks the factory up on each call, so it uses whichever implementation is in force at that
  // moment.
  auto made = [&table](std::shared_ptr<platform::UrlSessionDelegate> delegate) {
    return (*table.method<M::SessionFactory>(M::kSessionFactory))(
        platform::UrlSessionConfiguration::defaultConfiguration(), std::move(delegate), nullptr);
  };

  installer.performSwizzling();
  EXPECT_EQ(log.count("Re-applying URLSession delegate swizzling..."), 0);
  // Unlike the task forms, the factory exchange is applied anew on each later call: three calls,
  // two log lines.
  installer.performSwizzling();
  installer.performSwizzling();
  EXPECT_EQ(log.count("Re-applying URLSession delegate swizzling..."), 2);

  auto app = std::make_shared<platform::UrlSessionDelegate>();
  auto session = made(app);
  auto* composite = dynamic_cast<NPMCompositeSessionDelegate*>(session->delegate().get());
  ASSERT_NE(composite, nullptr);
  // After three installs the app's delegate is still directly inside the composite. Had the
  // wrapping stacked, original() would return another composite.
  EXPECT_EQ(composite->original(), app);
  auto bare = made(nullptr);
  auto* empty = dynamic_cast<NPMCompositeSessionDelegate*>(bare->delegate().get());
  ASSERT_NE(empty, nullptr);
  // A session made without a delegate still gets a composite, with nothing inside it to forward
  // to.
  EXPECT_EQ(empty->original(), nullptr);
}

TEST_F(MonitorTest, TheSwitchStartsFromTheStoredSettingsAndTheHostsReplaceTheRules) {
  Features features;
  NetworkPerformanceFeature::bind(features, Feature::networkPerformance, monitor());
  LoggerLevels levels{LogLevel::info};
  LogCapture log;

  features.setNetworkPerformanceHosts({"api.example.com"});
  EXPECT_EQ(monitor().urlProcessor()->validationConfig().whitelistedHosts,
            std::set<std::string>{"api.example.com"});
  features.switchOff(Feature::networkPerformance);
  EXPECT_FALSE(features.isEnabled(Feature::networkPerformance));
  // Switching on follows the stored settings: while they disable monitoring, switchOn leaves the
  // monitor off.
  storeSettings(false);
  features.switchOn(Feature::networkPerformance);
  EXPECT_FALSE(monitor().isEnabled());
  storeSettings(true);
  features.switchOn(Feature::networkPerformance);
  EXPECT_TRUE(monitor().isEnabled());
  // Installed already by an earlier start of this process.
  EXPECT_EQ(log.count("Cooperative swizzling already applied"), 1);
  // The fixture's constructor started the monitor before this log capture began, so a first
  // install can't appear here.
  EXPECT_EQ(log.count("Applying cooperative URLSession swizzling..."), 0);

  // The monitor is shared by the whole test process, so the host rule is taken back before the
  // next test.
  NetworkPerformanceFeature::replaceHosts(monitor(), {});
}

TEST_F(MonitorTest, TheSamplingManagerKeepsItsRulesWithAnEmptyWindowFromNow) {
  auto manager = std::make_shared<HTTPSamplingManager>(NetworkPerformanceFeature::kFacadeSampling);
  monitor().setSamplingManager(manager);
  auto kept = monitor().samplingManager();
  // The same object comes back and not a copy, so the rules read below are those of the manager
  // that was set.
  ASSERT_EQ(kept, manager);
  EXPECT_EQ(kept->config().samplingRate, 0.1);
  EXPECT_EQ(kept->config().maxRequestsPerWindow, 1000);
  EXPECT_EQ(kept->config().timeWindowSeconds, 60.0);
  EXPECT_TRUE(kept->config().urlPatterns.empty());
  EXPECT_EQ(kept->requestsInWindow(), 0);
  // The fixture's clock is moved by hand, so the window's start can be compared for exact equality
  // with the current time.
  EXPECT_EQ(kept->windowStart(), clock->now());
  // Detaches the manager from the shared monitor, so that later tests don't inherit its sampling
  // rate of 0.1.
  monitor().setSamplingManager(nullptr);
}

}  // namespace
}  // namespace vernalo::testing

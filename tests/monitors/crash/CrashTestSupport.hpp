#pragma once
// Shared set-up of the crash suites: a sandbox with the test collector's lane current, a stored
// access token and an open session gate; a package stand-in that counts its calls and opens a real
// report store in the sandbox when installed; and writers of stored reports.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/SdkSettings.hpp"
#include "client/TokenAwareAPIClient.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "monitors/crash/CrashReporter.hpp"
#include "pipeline/EventQueueNeighbours.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/KeptNotificationCenter.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"
#include "support/pipeline/SharedLaneRegistry.hpp"
#include "upload/UploadClientHooks.hpp"
#include "upload/VernaloLaneChannel.hpp"

namespace vernalo::testing {

inline constexpr const char* kCrashAppKey = "crash-app-key";

class CountingPackage final : public platform::CrashPackage {
 public:
  std::atomic<int> installs{0};
  std::atomic<int> activations{0};
  std::atomic<int> disables{0};
  std::atomic<int> failingInstalls{0};  // this many installs fail first

  std::expected<void, std::string> install(
      const platform::CrashPackageConfiguration& configuration) override {
    ++installs;
    if (failingInstalls > 0) {
      --failingInstalls;
      return std::unexpected(std::string("no room for the monitors"));
    }
    std::lock_guard lock(mutex_);
    configuration_ = configuration;
    store_ = std::make_shared<platform::CrashReportStore>(
        configuration.installDirectory, configuration.bundleName, configuration.maxReportCount);
    if (auto failed = store_->createFolders()) return std::unexpected(*failed);
    return {};
  }
  bool activateAllMonitors() override {
    ++activations;
    return true;
  }
  void disableAllMonitors() override { ++disables; }
  void setUserInfo(const UserInfo& userInfo) override {
    std::lock_guard lock(mutex_);
    userInfo_ = userInfo;
  }
  std::shared_ptr<platform::CrashReportStore> store() override {
    std::lock_guard lock(mutex_);
    return store_;
  }
  UserInfo userInfo() {
    std::lock_guard lock(mutex_);
    return userInfo_;
  }
  platform::CrashPackageConfiguration configuration() {
    std::lock_guard lock(mutex_);
    return configuration_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<platform::CrashReportStore> store_;
  UserInfo userInfo_;
  platform::CrashPackageConfiguration configuration_;
};

class CrashTest : public ManualClockTest {
 protected:
  CrashTest() {
    Storage::set(StorageKey::apiBaseUrl, collector.baseUrl());
    lanes.adopt(lane(), std::nullopt);
    KeychainWrapper::shared().set("qx.vernalo.apiAccessToken", "token-1");
    gate->settle(true, false);
    enableCrashReporting(true);
    lc.setLogLevel(LogLevel::verbose);
    TokenAwareAPIClient::Environment clientEnvironment;
    clientEnvironment.center = &keptNotificationCenter();
    clientEnvironment.gate = gate;
    clientEnvironment.configuration = configuration;
    client = TokenAwareAPIClient::create(std::move(clientEnvironment));
    reporter = CrashReporter::create(crashStorage, {&package,
                                                    [this] { return debugger.load(); },
                                                    client.get(),
                                                    gate,
                                                    {},
                                                    configuration,
                                                    nullptr,
                                                    &lanes,
                                                    &uploadClient,
                                                    &client->storage(),
                                                    transports});
  }
  ~CrashTest() override { lc.setLogLevel(LogLevel::info); }

  VernaloLane lane() const { return VernaloLane{collector.baseUrl(), kCrashAppKey}; }

  static void enableCrashReporting(bool enabled) {
    SdkSettings settings;
    settings.applicationHealthSettings.crashReportingEnabled = enabled;
    Storage::set(StorageKey::lastKnownSdkSettings, settings);
  }

  // The store the reporter's package opened (installs it through start() when needed).
  std::shared_ptr<platform::CrashReportStore> openStore() {
    if (!package.store()) reporter->start();
    return package.store();
  }

 public:
  // A finished report file with this id, crash time and user section.
  static std::string reportText(std::int64_t id, const std::string& timestamp,
                                const json::Json& user) {
    json::Json report = {
        {"report", {{"id", "R" + std::to_string(id)}, {"timestamp", timestamp}}},
        {"crash",
         {{"error", {{"type", "signal"}, {"signal", {{"name", "SIGSEGV"}}}}},
          {"threads", json::Json::array(
                          {{{"index", 0},
                            {"crashed", true},
                            {"current_thread", true},
                            {"backtrace",
                             {{"contents", json::Json::array({{{"object_name", "app"},
                                                               {"symbol_name", "main"}}})}}}}})}}},
        {"user", user}};
    return report.dump();
  }

 protected:
  void writeReport(std::int64_t id, const std::string& timestamp, const json::Json& user) {
    auto store = openStore();
    ASSERT_TRUE(store);
    ASSERT_TRUE(platform::FileSystem::shared()->writeAtomically(
        store->pathOf(id), reportText(id, timestamp, user), platform::kOwnerOnlyFileMode));
  }
  json::Json userOf(const VernaloLane& of, const std::string& sessionId) const {
    return {{CrashReporter::kSessionIdKey, sessionId}, {CrashReporter::kLaneKey, of.id()}};
  }

  TestSandbox sandbox;
  test::TestCollector collector;
  LogCapture log;
  CountingPackage package;
  std::atomic<bool> debugger{false};
  CrashReporterStorage crashStorage;
  // The test's lane registry, and the session gate made as the composition root makes the
  // process's: over the stored token and the queue's lanes. The gate shares the registry, so the
  // client's sends answered after the test still read it.
  std::shared_ptr<VernaloLaneRegistry> sharedLanes = std::make_shared<VernaloLaneRegistry>();
  VernaloLaneRegistry& lanes = *sharedLanes;
  std::shared_ptr<VernaloSessionGate> gate =
      VernaloSessionGate::create(nullptr, std::make_shared<SharedLaneRegistry>(sharedLanes));
  // The client recorded errors go through: the test's gate, the process's store and transport.
  // The configuration in force the client and the report sends read.
  std::shared_ptr<ConfigurationInForce> configuration = std::make_shared<ConfigurationInForce>();
  // The API client's hooks the report sends of the current lane travel on: one attempt per send
  // (the fates are this suite's concern, not the retries).
  // The test's lane transports, as the composition root makes the process's beside its registry.
  std::shared_ptr<VernaloLaneTransports> transports = std::make_shared<VernaloLaneTransports>();
  const UploadClientHooks uploadClient{
      [lanes = sharedLanes, configuration = configuration, transports = transports] {
        return transports->baseTransport(*lanes, std::nullopt, configuration);
      },
      {}};
  std::shared_ptr<TokenAwareAPIClient> client;
  std::shared_ptr<CrashReporter> reporter;
};

}  // namespace vernalo::testing

// The public facade: each call forwards to the process's VernaloFacade.

#include <vernalo/Vernalo.hpp>

#include "api/RequestConfig.hpp"
#include "core/storage/Storage.hpp"
#include "facade/VernaloFacade.hpp"
#include "facade/VernaloSdk.hpp"
#include "facade/VernaloServicePorts.hpp"

namespace vernalo {

namespace {
VernaloFacade& core() { return VernaloSdk::process().facade(); }
}  // namespace

// The process's Vernalo and its composition root are made together and kept for the process.
Vernalo::Vernalo() { (void)VernaloSdk::process(); }

Vernalo& Vernalo::shared() {
  static auto* instance = new Vernalo();
  return *instance;
}

VernaloSdk& VernaloSdk::process() {
  // Never destroyed: queued work and observers may still reach the SDK while the process exits.
  static auto* root = new VernaloSdk();
  return *root;
}

void Vernalo::start(std::optional<SdkConfiguration> config, std::optional<User> user,
                    StartCompletion completion) {
  core().start(std::move(config), std::move(user), VernaloFacade::kManualTrigger,
               std::move(completion));
}

void Vernalo::restart(std::optional<User> user, std::optional<SdkConfiguration> config) {
  core().restart(VernaloFacade::kManualRestartTrigger, std::move(user), std::move(config));
}

void Vernalo::stop() { core().stop(VernaloFacade::kAppStopTrigger, {}); }

void Vernalo::stop(StopCompletion completion) {
  core().stop(VernaloFacade::kAppStopTrigger, std::move(completion));
}

bool Vernalo::isInitialized() const { return core().isInitialized(); }
SdkConfiguration Vernalo::sdkConfig() const { return *core().sdkConfig(); }
User Vernalo::sdkAppUser() const { return *core().sdkAppUser(); }

void Vernalo::logEvent(const Event& event, EventCallback callback) {
  core().logEvent(event, std::move(callback));
}
void Vernalo::logEvent(const std::string& name, const ParameterMap& parameters,
                       EventCallback callback) {
  core().logEvent(name, parameters, std::move(callback));
}
void Vernalo::setDefaultEventParameters(const ParameterMap& parameters) {
  core().setDefaultEventParameters(parameters);
}
void Vernalo::flushBatchRequests() { core().flushBatchRequests(); }
void Vernalo::clearRequestQueues() { core().clearRequestQueues(); }

void Vernalo::logHealthMessage(const std::string& message) {
  core().ports().crash->logHealthMessage(message);
}
void Vernalo::clearHealthMessages() { core().clearHealthMessages(); }
void Vernalo::setCustomHealthValue(const std::string& value, const std::string& key) {
  core().ports().crash->setCustomValue(value, key);
}
void Vernalo::setCustomHealthKeysAndValues(
    const std::map<std::string, std::string>& keysAndValues) {
  core().ports().crash->setCustomKeysAndValues(keysAndValues);
}
void Vernalo::record(const RecordedError& error) { core().ports().crash->recordError(error); }
void Vernalo::startCrashReporting() { core().ports().crash->start(); }
void Vernalo::stopCrashReporting() { core().ports().crash->stop(); }
void Vernalo::clearCrashReports() { core().ports().crash->clearReports(); }

void Vernalo::updateLastLocation(const LocationFix& fix) { core().updateLastLocation(fix); }
void Vernalo::requestScreenRecordingCapture() { core().requestScreenRecordingCapture(); }
void Vernalo::clearScreenRecordings() { core().ports().recording->purgeStoredData(); }
void Vernalo::clearStoredData() { core().clearStoredData(); }

std::string Vernalo::version() const { return RequestConfig::sdkVersion(); }
std::string Vernalo::build() const { return RequestConfig::sdkBuild(); }
std::string Vernalo::pushToken() const {
  return Storage::get<std::string>(StorageKey::pushToken).value_or("");
}

}  // namespace vernalo

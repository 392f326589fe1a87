// The public facade: each call forwards to the process's VernaloFacade (in a forked child, each
// is answered here instead).

#include <vernalo/Vernalo.hpp>

#include "api/RequestConfig.hpp"
#include "core/storage/Storage.hpp"
#include "facade/EventService.hpp"
#include "facade/VernaloFacade.hpp"
#include "facade/VernaloSdk.hpp"
#include "facade/VernaloServicePorts.hpp"
#include "platform/foundation/StandardDescriptors.hpp"

namespace vernalo {

namespace {
VernaloFacade& core() { return VernaloSdk::process().facade(); }

// The SDK serves the process it was made in, not a child forked from it without exec: the child
// has none of the parent's threads (its queues, its main thread), and a lock one of them held at
// the fork stays held there for good. So in such a child each call is answered here, on the
// calling thread, before anything of the SDK is touched: refused as after a stop, completions
// called at once, and nothing logged (the log's lock is one of those locks).
bool inForkedChild() { return !VernaloSdk::process().servesThisProcess(); }
}  // namespace

// The process's Vernalo and its composition root are made together and kept for the process.
// Standard descriptors the host closed are taken back (with /dev/null) here, at its first use, and
// at each start, so the libraries the SDK calls find them taken as well; the SDK's own descriptors
// never take their numbers, whenever the host closes them (StandardDescriptors.hpp).
Vernalo::Vernalo() {
  platform::takeClosedStandardDescriptors();
  (void)VernaloSdk::process();
}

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
  if (inForkedChild()) {
    if (completion) completion(SdkStartState::failure);
    return;
  }
  platform::takeClosedStandardDescriptors();
  core().start(std::move(config), std::move(user), VernaloFacade::kManualTrigger,
               std::move(completion));
}

void Vernalo::restart(std::optional<User> user, std::optional<SdkConfiguration> config) {
  if (inForkedChild()) return;
  core().restart(VernaloFacade::kManualRestartTrigger, std::move(user), std::move(config));
}

void Vernalo::stop() { stop(StopCompletion()); }

void Vernalo::stop(StopCompletion completion) {
  if (inForkedChild()) {
    if (completion) completion();
    return;
  }
  core().stop(VernaloFacade::kAppStopTrigger, std::move(completion));
}

bool Vernalo::isInitialized() const { return !inForkedChild() && core().isInitialized(); }
SdkConfiguration Vernalo::sdkConfig() const { return *core().sdkConfig(); }
User Vernalo::sdkAppUser() const { return *core().sdkAppUser(); }

namespace {
// Whether the event is refused for want of an SDK that serves this process (answered already).
bool refusedHere(const Vernalo::EventCallback& callback) {
  if (!inForkedChild()) return false;
  if (callback) callback(APIError(EventService::kRefusedCode, EventService::kRefusedDetail));
  return true;
}
}  // namespace

void Vernalo::logEvent(const Event& event, EventCallback callback) {
  if (refusedHere(callback)) return;
  core().logEvent(event, std::move(callback));
}
void Vernalo::logEvent(const std::string& name, const ParameterMap& parameters,
                       EventCallback callback) {
  if (refusedHere(callback)) return;
  core().logEvent(name, parameters, std::move(callback));
}
void Vernalo::setDefaultEventParameters(const ParameterMap& parameters) {
  if (inForkedChild()) return;
  core().setDefaultEventParameters(parameters);
}
void Vernalo::flushBatchRequests() {
  if (inForkedChild()) return;
  core().flushBatchRequests();
}
void Vernalo::clearRequestQueues() {
  if (inForkedChild()) return;
  core().clearRequestQueues();
}

void Vernalo::logHealthMessage(const std::string& message) {
  if (inForkedChild()) return;
  core().ports().crash->logHealthMessage(message);
}
void Vernalo::clearHealthMessages() {
  if (inForkedChild()) return;
  core().clearHealthMessages();
}
void Vernalo::setCustomHealthValue(const std::string& value, const std::string& key) {
  if (inForkedChild()) return;
  core().ports().crash->setCustomValue(value, key);
}
void Vernalo::setCustomHealthKeysAndValues(
    const std::map<std::string, std::string>& keysAndValues) {
  if (inForkedChild()) return;
  core().ports().crash->setCustomKeysAndValues(keysAndValues);
}
void Vernalo::record(const RecordedError& error) {
  if (inForkedChild()) return;
  core().ports().crash->recordError(error);
}
void Vernalo::startCrashReporting() {
  if (inForkedChild()) return;
  core().ports().crash->start();
}
void Vernalo::stopCrashReporting() {
  if (inForkedChild()) return;
  core().ports().crash->stop();
}
void Vernalo::clearCrashReports() {
  if (inForkedChild()) return;
  core().ports().crash->clearReports();
}

void Vernalo::updateLastLocation(const LocationFix& fix) {
  if (inForkedChild()) return;
  core().updateLastLocation(fix);
}
void Vernalo::requestScreenRecordingCapture() {
  if (inForkedChild()) return;
  core().requestScreenRecordingCapture();
}
void Vernalo::clearScreenRecordings() {
  if (inForkedChild()) return;
  core().ports().recording->purgeStoredData();
}
void Vernalo::clearStoredData() {
  if (inForkedChild()) return;
  core().clearStoredData();
}

std::string Vernalo::version() const { return RequestConfig::sdkVersion(); }
std::string Vernalo::build() const { return RequestConfig::sdkBuild(); }
std::string Vernalo::pushToken() const {
  return Storage::get<std::string>(StorageKey::pushToken).value_or("");
}

}  // namespace vernalo

/*
 * Turns crash capture on and off, records non-fatal errors, and keeps the store of crash reports
 * that passes send lane by lane. start() and stop() first change the state, then take packageLock_
 * and check the state again before touching the crash package, so the last transition wins. The
 * session and lane noted in the package's user info are read back by storedReports(), which also
 * applies the age and count caps. Sending goes through sendStoredReports() to a CrashReportPass,
 * which claims a report with begin(), hands the answer to settle() and releases it with end().
 */
#include "monitors/crash/CrashReporter.hpp"

#include "monitors/crash/CrashReportPass.hpp"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <utility>

#include "api/Endpoint.hpp"
#include "appstate/StateDiscoveryService.hpp"
#include "client/TokenAwareAPIClient.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/Storage.hpp"
#include "core/threading/AtomicValue.hpp"
#include "core/threading/Threading.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "platform/crash/CallStack.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/DateFormatter.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/net/Url.hpp"
#include "upload/VernaloLaneTransports.hpp"

namespace vernalo {

// The capture state on its own serial queue; a transition is one compare-and-set there.
class CrashReporter::StateCell {
 public:
  // Every access to value_ is a sync call on this serial queue, so the blocks must stay free of
  // calls that come back to the cell: a nested sync on the same serial queue would deadlock.
  StateCell()
      : queue_(platform::DispatchQueue::create(kAtomicValueQueueLabel, platform::QueueKind::serial,
                                               platform::Qos::unspecified)) {}
  CrashReporterState value() const {
    return queue_->sync([this] { return value_; });
  }
  // Sets `to` when the state is `from`; answers whether it did.
  bool compareAndSet(CrashReporterState from, CrashReporterState to) {
    return queue_->sync([this, from, to] {
      if (value_ != from) return false;
      value_ = to;
      return true;
    });
  }

 private:
  std::shared_ptr<platform::DispatchQueue> queue_;
  CrashReporterState value_ = CrashReporterState::disabled;
};

namespace {

constexpr const char* kNonFatalDateFormat = "yyyy-MM-dd'T'HH:mm:ss.SSSSSS'Z'";

std::string reportLabel(std::int64_t id) {
  return "Crash Reporter - Report ID: " + std::to_string(id);
}

std::string currentThreadName() {
  if (platform::MainLoop::isMainThread()) return "main";
  // Linux limits thread names to 16 bytes with the terminator, so 64 is ample. A failed call and
  // an empty name both give "unknown".
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
    return "unknown";
  }
  return name;
}

// Restores the SIGTERM action read at construction when it goes, so a host's SIGTERM handler
// outlives whatever the package does.
class SigtermKeeper {
 public:
  // With a null new action, sigaction() only reads the present one into saved_.
  SigtermKeeper() { sigaction(SIGTERM, nullptr, &saved_); }
  ~SigtermKeeper() { sigaction(SIGTERM, &saved_, nullptr); }
  // A copy would restore the action a second time, possibly over a handler installed after the
  // first restore.
  SigtermKeeper(const SigtermKeeper&) = delete;
  SigtermKeeper& operator=(const SigtermKeeper&) = delete;

 private:
  // The word struct is required, because the function sigaction hides the type of the same name.
  struct sigaction saved_ {};
};

// Gives nothing for a non-object, a missing key or a member that is not a string, so callers need
// one fallback for all three.
std::optional<std::string> stringIn(const json::Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An endpoint that does not parse or has no host is returned whole, so the metric detail still
// names a destination.
std::string hostOf(const std::string& endpoint) {
  auto url = platform::Url::parse(endpoint);
  if (url && url->host()) return *url->host();
  return endpoint;
}

}  // namespace

// ---- creation and the crash-context hook ----

CrashReporter::CrashReporter(CrashReporterStorage& storage, Environment environment)
    : storage_(storage),
      package_(environment.package != nullptr ? *environment.package
                                              : platform::CrashPackage::shared()),
      reportStore_(std::make_unique<VernaloStoredCrashReports>(package_)),
      currentState_(std::make_unique<StateCell>()),
      debuggerAttached_(std::move(environment.debuggerAttached)),
      client_(environment.client),
      gate_(environment.gate ? std::move(environment.gate) : VernaloSessionGate::create()),
      isOffline_(std::move(environment.isOffline)),
      configurationInForce_(std::move(environment.configuration)),
      states_(environment.states ? std::move(environment.states) : StateDiscoveryService::create()),
      ownLanes_(environment.lanes ? nullptr : std::make_unique<VernaloLaneRegistry>()),
      lanes_(environment.lanes ? *environment.lanes : *ownLanes_),
      uploadClient_(environment.uploadClient),
      eventQueue_(environment.eventQueue),
      transports_(environment.transports ? std::move(environment.transports)
                                         : std::make_shared<VernaloLaneTransports>()) {}

// Defined here because StateCell is complete only in this file, which destroying its owner
// requires.
CrashReporter::~CrashReporter() = default;

std::shared_ptr<CrashReporter> CrashReporter::create(CrashReporterStorage& storage,
                                                     Environment environment) {
  // The object must be owned by a shared_ptr: sendStoredReports() depends on weak_from_this().
  return std::shared_ptr<CrashReporter>(new CrashReporter(storage, std::move(environment)));
}

// ---- capture ----

bool CrashReporter::isEnabled() const { return state() == CrashReporterState::enabled; }

CrashReporterState CrashReporter::state() const { return currentState_->value(); }

bool CrashReporter::debuggerAttached() const {
  // A probe supplied through the environment takes the place of the /proc check.
  return debuggerAttached_ ? debuggerAttached_() : isDebuggerAttached();
}

// Capture begins only if no debugger is attached and the last known settings exist and allow it.
// Each refusal returns before the state changes, so a later start() can try again.
void CrashReporter::start() {
  if (currentState_->value() == CrashReporterState::enabled) {
    lc.info("Crash reporter is already enabled");
    return;
  }
  if (debuggerAttached()) {
    lc.error("Crash reporter can not start while debugger is attached");
    // An attached debugger also costs the reports already stored, provided the package has a store
    // at this point.
    if (auto store = package_.store()) store->deleteAllReports();
    return;
  }
  auto settings = Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings);
  if (!settings || !settings->applicationHealthSettings.crashReportingEnabled) return;
  // Two concurrent calls can both pass the first check; the compare-and-set lets one of them
  // through to the package.
  if (!currentState_->compareAndSet(CrashReporterState::disabled, CrashReporterState::enabled)) {
    lc.info("Crash reporter is already enabled");
    return;
  }
  startCrashPackage();
}

platform::CrashPackageConfiguration CrashReporter::configuration() const {
  platform::CrashPackageConfiguration configuration;
  configuration.monitorSigterm = false;
  configuration.appendConsoleLog = false;
  configuration.printPreviousLog = false;
  configuration.searchQueueNames = true;
  configuration.introspectMemory = false;
  configuration.maxReportCount = kPackageMaxReports;
  configuration.demangle = true;
  // clearCrashReports() builds its own store from this directory, the same bundle name and the
  // same limit. Changing them here alone would make it clear another place.
  configuration.installDirectory = installDirectory();
  configuration.bundleName = bundleName();
  return configuration;
}

void CrashReporter::startCrashPackage() {
  // Keeps an install and a disable from overlapping. The state was changed before this lock was
  // taken, which is why it is read again.
  std::lock_guard guard(packageLock_);
  // A stop that came in meanwhile wins: the monitors follow the state.
  if (currentState_->value() != CrashReporterState::enabled) return;
  const platform::CrashPackageConfiguration settings = configuration();
  // An existing store is taken to mean that the package was installed earlier, so only its
  // monitors are switched back on.
  if (package_.store()) {
    switchCrashPackageBackOn(settings);
    return;
  }
  std::expected<void, std::string> installed;
  {
    // The scope ends right after the install, so the host's SIGTERM action is back before the
    // result is looked at, on failure too.
    SigtermKeeper keeper;
    installed = package_.install(settings);
  }
  if (!installed) {
    lc.error([&] { return "Crash Reporting - Error: " + installed.error(); });
    // Back to disabled so that the next start tries the install again.
    currentState_->compareAndSet(CrashReporterState::enabled, CrashReporterState::disabled);
    return;
  }
  // Done once the install has succeeded, so that a crash from here on carries its session and
  // lane.
  noteCrashContext();
  lc.verbose("Crash Reporting - started");
}

void CrashReporter::switchCrashPackageBackOn(const platform::CrashPackageConfiguration&) {
  bool active = false;
  {
    // Activation gets the same SIGTERM protection as the first install.
    SigtermKeeper keeper;
    active = package_.activateAllMonitors();
  }
  if (active) {
    lc.verbose("Crash Reporting - monitors switched back on");
  } else {
    lc.error("Crash Reporting - Error: no monitor of the crash package was switched back on");
  }
}

// If start() is still installing, this sets the state to disabled, waits for the lock, then
// disables the monitors. If another start() has set the state to enabled during that wait, the
// check under the lock leaves them on.
void CrashReporter::stop() {
  if (!currentState_->compareAndSet(CrashReporterState::enabled, CrashReporterState::disabled)) {
    lc.info("Crash reporter is already disabled");
    return;
  }
  std::lock_guard guard(packageLock_);
  // A start that came in meanwhile wins.
  if (currentState_->value() != CrashReporterState::disabled) return;
  package_.disableAllMonitors();
}

void CrashReporter::noteCrashContext() {
  platform::CrashPackage::UserInfo user;
  user[kSessionIdKey] = Storage::sessionId().value_or("");
  // Without a current lane the key is left out, and storedReports() then assigns the report to
  // whichever lane is current when it is read.
  if (auto lane = lanes_.currentLaneId()) user[kLaneKey] = *lane;
  package_.setUserInfo(user);
}

bool CrashReporter::isDebuggerAttached() {
  auto status = platform::FileSystem::shared()->readFile("/proc/self/status", 1 << 20);
  // A status file that cannot be read counts as no debugger.
  return status && tracerAttached(*status);
}

// Looks for the first line starting with "TracerPid:" and answers whether its number is non-zero.
// "TracerPid:\t0" gives false and "TracerPid:\t4312" gives true.
bool CrashReporter::tracerAttached(std::string_view statusText) {
  constexpr std::string_view kKey = "TracerPid:";
  std::size_t at = 0;
  while (at < statusText.size()) {
    std::size_t lineEnd = statusText.find('\n', at);
    if (lineEnd == std::string_view::npos) lineEnd = statusText.size();
    std::string_view line = statusText.substr(at, lineEnd - at);
    // Advanced before the line is examined, so the continue below cannot loop on the same line.
    // For a last line without a newline this lands past the end and stops the loop.
    at = lineEnd + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    long long pid = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), pid);
    // The whole rest of the line must be a number: "12x" stops early and an empty rest is an
    // error, and both give false.
    return error == std::errc() && end == line.data() + line.size() && pid != 0;
  }
  return false;
}

std::filesystem::path CrashReporter::installDirectory() {
  return platform::CrashReportStore::installDirectory(platform::Sandbox::caches(), bundleName());
}

std::string CrashReporter::bundleName() {
  auto bundle = platform::Bundle::main();
  auto name = bundle ? bundle->string("CFBundleName") : std::nullopt;
  // A missing and an empty name are treated alike, since the name also goes into the install
  // directory.
  return name && !name->empty() ? *name : std::string("Unknown");
}

// ---- non-fatal records ----

std::string CrashReporter::imageNameOfSymbolLine(std::string_view line) {
  // Counts non-empty parts between spaces and returns the second, so runs of padding do not
  // matter: "0   libapp.so   0x10" gives "libapp.so".
  int seen = 0;
  std::size_t at = 0;
  while (at <= line.size()) {
    std::size_t space = line.find(' ', at);
    if (space == std::string_view::npos) space = line.size();
    std::string_view part = line.substr(at, space - at);
    if (!part.empty() && ++seen == 2) return std::string(part);
    at = space + 1;
  }
  return "Unknown";
}

// Builds a non-fatal error from the calling thread's stack, stores its domain and code among the
// custom keys, and hands it to upload() without waiting for an answer.
void CrashReporter::recordError(const RecordedError& recorded) {
  const platform::CallStack stack = platform::CallStack::current();
  std::vector<TraceItem> trace;
  trace.reserve(stack.symbolLines.size());
  // The two lists are read in step, so returnAddresses needs at least as many entries as
  // symbolLines.
  for (std::size_t i = 0; i < stack.symbolLines.size(); ++i) {
    // A 64-bit address needs at most 19 bytes: "0x", 16 digits and the terminator.
    char address[24];
    std::snprintf(address, sizeof address, "0x%llx",
                  static_cast<unsigned long long>(stack.returnAddresses[i]));
    trace.push_back(
        TraceItem{imageNameOfSymbolLine(stack.symbolLines[i]), address, std::nullopt, -1});
  }

  CrashReporterStorage::KeyMap keys;
  {
    // Held over the whole read, change and store, so other users of this lock cannot slip a change
    // in between that would then be overwritten.
    std::lock_guard guard(storage_.lock());
    keys = CrashReporterStorage::storedKeys();
    // When nothing has been stored yet, the keys are saved as they were read, before domain and
    // code are added.
    if (!Storage::retrieve(StorageKey::customCrashKeys)) CrashReporterStorage::storeKeys(keys);
    // Domain and code stay in storage after this call, until something replaces them. That is how
    // they get into the customData read further down.
    keys["domain"] = recorded.domain;
    CrashReporterStorage::storeKeys(keys);
    keys["code"] = std::to_string(recorded.code);
    CrashReporterStorage::storeKeys(keys);
  }

  const platform::Date now = platform::Clock::shared()->now();
  platform::DateFormatter formatter(kNonFatalDateFormat, platform::Locale::posix(),
                                    platform::TimeZone::utc());
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();

  ThreadInfo thread;
  thread.name = currentThreadName();
  thread.isDaemon = false;
  // Linux threads have no 0.0–1.0 priority; its truncation is 0 for every thread.
  thread.priority = 0;
  // Has to be a copy taken now, since the trace is moved into the exception below.
  thread.stackTrace = trace;

  ApplicationError error;
  error.id = platform::Uuid::random().uuidString();
  // A clock before the epoch is clamped to 0, because the cast to unsigned would turn -1 into
  // 18446744073709551615.
  error.timestamp = milliseconds < 0 ? 0 : static_cast<std::uint64_t>(milliseconds);
  error.dateTime = formatter.string(now);
  error.isFatal = false;
  error.exception = std::make_shared<const ErrorDetail>(recorded.typeName, recorded.description,
                                                        std::move(trace), nullptr);
  error.threads.push_back(std::move(thread));
  error.customData = CrashReporterStorage::storedKeys();
  error.customLogs = CrashReporterStorage::storedLogs();
  error.isAnrDetected = false;
  upload(std::move(error), [](const auto&) {});
}

void CrashReporter::upload(
    ApplicationError error,  // NOLINT(performance-unnecessary-value-param): moved into the send
    std::function<void(std::expected<APICommonResponse, SimplifiedAPIError>)> onComplete) {
  // The callbacks capture this pointer and not the reporter, so they can run after the reporter is
  // gone. The client must outlive the request.
  TokenAwareAPIClient* const client = client_;
  if (client == nullptr) {
    lc.error("Error report upload failed: no API client");
    // Here the completion runs on the caller's thread before upload() returns; with a client it
    // runs from the request's answer.
    if (onComplete) onComplete(std::unexpected(SimplifiedAPIError::noData()));
    return;
  }
  states_->generateStateForAPI(
      false, platform::Qos::background, true,
      // NOLINTNEXTLINE(performance-unnecessary-value-param): the snapshot is handed over by value
      [client, error = std::move(error),
       onComplete = std::move(onComplete)](CurrentState state) mutable {
        std::optional<ErrorRequest> body(ErrorRequest{std::move(error), std::move(state)});
        client->request<APICommonResponse, ErrorRequest>(
            APIEndpoint::Error(), body,
            [onComplete = std::move(onComplete)](ApiResult<APICommonResponse> result) {
              if (!result) {
                lc.error([&] {
                  return "Error report upload failed: " + result.error().errorDescription();
                });
              }
              if (onComplete) onComplete(std::move(result));
            });
      });
}

// ---- clears ----

void CrashReporter::clearHealthMessages() { storage_.clearLogs(); }

// Works whether or not the package has been installed: without its store, a temporary one is
// opened on the same directory.
void CrashReporter::clearCrashReports() {
  if (auto store = package_.store()) {
    store->deleteAllReports();
    return;
  }
  platform::CrashReportStore(installDirectory(), bundleName(), kPackageMaxReports)
      .deleteAllReports();
}

// ---- stored reports ----

void CrashReporter::deleteReport(std::int64_t id) {
  reportStore_->deleteReport(id);
  lc.verbose([&] { return reportLabel(id) + " - deleted"; });
  // The custom logs are not kept per report, so deleting one report clears all of them.
  storage_.clearLogs();
  lc.verbose([&] { return reportLabel(id) + " - extra logs deleted"; });
}

// Records one metric entry with the number of ids, not one entry per report.
void CrashReporter::dropReports(const std::vector<std::int64_t>& ids, const std::string& reason,
                                const std::string& detail) {
  for (std::int64_t id : ids) deleteReport(id);
  transports_->metrics()->recordDroppedCrashReports(reason, static_cast<std::int64_t>(ids.size()),
                                                    detail);
}

// Returns the sendable reports of every lane, in ascending id order. Calling it also changes the
// store: reports that cannot be converted, are too old or exceed the count are deleted on the way.
std::vector<CrashReporter::StoredReport> CrashReporter::storedReports() {
  std::vector<std::int64_t> ids = reportStore_->reportIDs();
  // The count cap below drops from the front, so this order decides which reports go first.
  std::sort(ids.begin(), ids.end());
  std::vector<StoredReport> reports;
  for (std::int64_t id : ids) {
    auto report = reportStore_->report(id);
    // A report the store cannot give is only skipped and stays where it is, while one that is
    // given but cannot be converted is deleted.
    if (!report) continue;
    auto error = processor_.convertCrashToApplicationError(*report);
    if (!error) {
      deleteReport(id);
      lc.error([&] { return reportLabel(id) + " unreadable, deleted unsent"; });
      continue;
    }
    // A missing or malformed "user" section becomes an empty object, so lane and session take
    // their fallbacks below.
    const json::Json user = report->contains("user") && (*report)["user"].is_object()
                                ? (*report)["user"]
                                : json::Json::object();
    std::optional<std::string> lane = stringIn(user, kLaneKey);
    // The fallback is not saved with the report, so after a lane change the same report can be
    // assigned to another lane.
    if (!lane) lane = lanes_.currentLaneId();
    reports.push_back(StoredReport{id, std::move(lane), stringIn(user, kSessionIdKey).value_or(""),
                                   std::move(error)});
  }

  // Age cap; a time that did not parse (0) never ages out.
  const double now =
      std::chrono::duration<double>(platform::Clock::shared()->now().time_since_epoch()).count();
  std::vector<std::int64_t> aged;
  for (const StoredReport& report : reports) {
    // Every report kept above has an error, so this needs no null check. The timestamp is in
    // milliseconds: 1700000000000 becomes 1700000000.0 seconds for the comparison.
    const std::uint64_t timestamp = report.error->timestamp;
    if (timestamp != 0 && now - static_cast<double>(timestamp) / 1000.0 > kMaxReportAgeSeconds) {
      aged.push_back(report.id);
    }
  }
  if (!aged.empty()) {
    dropReports(aged, "age_cap", ": older than " + std::to_string(kMaxReportAgeDays) + " days");
    std::erase_if(reports, [&](const StoredReport& r) {
      return std::find(aged.begin(), aged.end(), r.id) != aged.end();
    });
  }

  // Count cap: the oldest reports no pass is sending.
  if (reports.size() > kMaxStoredReports) {
    // Copied under the lock so that the deletions below run without holding it.
    std::set<std::int64_t> flying;
    {
      std::lock_guard guard(reportsLock_);
      flying = inFlight_;
    }
    const std::size_t excess = reports.size() - kMaxStoredReports;
    std::vector<std::int64_t> dropped;
    // With 3 too many and the oldest one in flight, the second, third and fourth are dropped. If
    // too few are free to drop, the result stays above the cap.
    for (const StoredReport& report : reports) {
      if (dropped.size() == excess) break;
      if (!flying.contains(report.id)) dropped.push_back(report.id);
    }
    if (!dropped.empty()) {
      dropReports(dropped, "count_cap",
                  ": past " + std::to_string(kMaxStoredReports) + " stored reports");
      std::erase_if(reports, [&](const StoredReport& r) {
        return std::find(dropped.begin(), dropped.end(), r.id) != dropped.end();
      });
    }
  }
  return reports;
}

// Queues the work with a weak reference, so a pending send does not keep the reporter alive. The
// completion also runs when the reporter is gone or the store is not open.
void CrashReporter::sendStoredReports(const VernaloLane& lane, std::optional<std::uint64_t> stop,
                                      std::function<void()> completion) {
  std::weak_ptr<CrashReporter> weak = weak_from_this();
  Threading::queueInUtilityQueue([weak, lane, stop, completion = std::move(completion)]() mutable {
    auto self = weak.lock();
    if (!self || !self->reportStore_->isOpen()) {
      if (completion) completion();
      return;
    }
    std::vector<StoredReport> reports;
    const std::string laneId = lane.id();
    // Goes through the reports of all lanes, so the caps are applied to the whole store before
    // this lane's share is picked out.
    for (StoredReport& report : self->storedReports()) {
      // A report without any lane never equals an id, so it is left for a time when a current lane
      // exists.
      if (report.lane == laneId) reports.push_back(std::move(report));
    }
    CrashReportPass::run(weak, std::move(reports), lane, stop, std::move(completion));
  });
}

// An id the registry does not know sends nothing, and its reports stay stored.
void CrashReporter::sendStoredReportsOfLane(const std::string& laneId) {
  auto lane = lanes_.lane(laneId);
  if (!lane) return;
  sendStoredReports(*lane, std::nullopt, [] {});
}

// The insertion is test and claim in one step under the lock, so of two passes asking for the same
// id one gets true. Each true answer must be matched by end(), or the id stays blocked for later
// passes.
bool CrashReporter::begin(std::int64_t id) {
  std::lock_guard guard(reportsLock_);
  return inFlight_.insert(id).second;
}

void CrashReporter::end(std::int64_t id) {
  std::lock_guard guard(reportsLock_);
  inFlight_.erase(id);
}

// The current lane takes the live session id, an old lane the last one in its record. With neither
// known the result is empty.
std::string CrashReporter::sessionIdNow(const VernaloLane& lane) const {
  auto& registry = lanes_;
  if (registry.isCurrent(lane.id())) return Storage::sessionId().value_or("");
  auto record = registry.oldLane(lane.id());
  return record && record->lastSessionId ? *record->lastSessionId : std::string();
}

// Delivered and refused reports are both deleted; only the refusal is also counted as a drop. A
// kept report is left untouched for a later pass.
void CrashReporter::settle(const VernaloCrashUploadFate& fate, std::int64_t id,
                           const VernaloLane& lane) {
  switch (fate.kind()) {
    case VernaloCrashUploadFate::Kind::delivered:
      deleteReport(id);
      return;
    case VernaloCrashUploadFate::Kind::kept:
      lc.info([&] { return reportLabel(id) + " kept for a later send"; });
      return;
    case VernaloCrashUploadFate::Kind::refused:
      deleteReport(id);
      transports_->metrics()->recordDroppedCrashReports(
          "terminal", 1,
          ": refused with HTTP " + std::to_string(fate.status()) + " at " + hostOf(lane.endpoint));
      return;
  }
}

bool CrashReporter::holdsReports(const std::string& laneId) {
  // Asking an open store goes through storedReports(), so the answer is given after the caps and
  // may itself delete reports.
  if (reportStore_->isOpen()) {
    const auto reports = storedReports();
    return std::any_of(reports.begin(), reports.end(),
                       [&](const StoredReport& report) { return report.lane == laneId; });
  }
  auto sections = reportStore_->userSectionsWhileClosed();
  // If the sections cannot be had, the answer is yes, so a caller does not take the lane for empty
  // when that is unknown.
  if (!sections) return true;
  const auto current = lanes_.currentLaneId();
  for (const json::Json& user : *sections) {
    auto lane = stringIn(user, kLaneKey);
    // The same fallback as in storedReports(), so open and closed stores assign an unlabelled
    // report to the same lane.
    if (!lane) lane = current;
    if (lane && *lane == laneId) return true;
  }
  return false;
}

}  // namespace vernalo

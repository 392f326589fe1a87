/*
 * Sends a list of stored crash reports strictly one after another. sendCurrent() either skips a
 * report through next(), or claims it, builds the state asynchronously and uploads; the answer's
 * handler settles it and calls next(). While the reporter exists, each path that has claimed a
 * report releases it before moving on. The queued steps and handlers hold the pass itself, so it
 * lives as long as a step is pending.
 */
#include "monitors/crash/CrashReportPass.hpp"

#include <algorithm>
#include <utility>

#include "api/Endpoint.hpp"
#include "api/ErrorReport.hpp"
#include "appstate/StateDiscoveryService.hpp"
#include "core/threading/Threading.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "upload/VernaloLaneChannel.hpp"

namespace vernalo {

void CrashReportPass::run(std::weak_ptr<CrashReporter> reporter, std::vector<StoredReport> reports,
                          VernaloLane lane, std::optional<std::uint64_t> stop,
                          std::function<void()> completion) {
  // The shared_ptr must own the pass before sendCurrent() runs, because the steps call
  // shared_from_this(). The constructor is private, which rules out make_shared.
  std::shared_ptr<CrashReportPass> pass(new CrashReportPass(
      std::move(reporter), std::move(reports), std::move(lane), stop, std::move(completion)));
  pass->sendCurrent();
}

CrashReportPass::CrashReportPass(std::weak_ptr<CrashReporter> reporter,
                                 std::vector<StoredReport> reports, VernaloLane lane,
                                 std::optional<std::uint64_t> stop,
                                 std::function<void()> completion)
    : reporter_(std::move(reporter)),
      reports_(std::move(reports)),
      lane_(std::move(lane)),
      stop_(stop),
      completion_(std::move(completion)) {}

void CrashReportPass::finish() {
  // The member is emptied before the call, so a second finish(), even from within the completion,
  // runs nothing.
  if (auto completion = std::exchange(completion_, nullptr)) completion();
}

void CrashReportPass::next() {
  ++index_;
  // Queued instead of called directly, so a long run of skipped reports does not deepen the call
  // stack.
  Threading::queueInUtilityQueue([self = shared_from_this()] { self->sendCurrent(); });
}

void CrashReportPass::sendCurrent() {
  auto reporter = reporter_.lock();
  if (!reporter || index_ >= reports_.size()) {
    finish();
    return;
  }
  // Tested before each report is claimed, so a window that closes during an upload ends the pass
  // at the following report.
  if (stop_ && !reporter->sessionGate()->isStopWindowOpen(*stop_)) {
    finish();
    return;
  }
  const StoredReport& report = reports_[index_];
  // A false begin() means another pass holds the claim, so end() must not be called here: it would
  // release that pass's claim.
  if (!report.error || !reporter->begin(report.id)) {
    next();
    return;
  }
  // The list was gathered earlier, and another pass may have delivered and deleted this report
  // since. The check comes after the claim because settle() deletes before end() releases; checked
  // the other way round, a report could vanish in between and be sent twice.
  const std::vector<std::int64_t> ids = reporter->reportStore().reportIDs();
  if (std::find(ids.begin(), ids.end(), report.id) == ids.end()) {
    reporter->end(report.id);
    next();
    return;
  }

  auto& registry = reporter->lanes();
  const bool isCurrent = registry.isCurrent(lane_.id());
  // For the current lane the registry's present copy is used in place of the one taken when the
  // pass began.
  const VernaloLaneChannel channel{isCurrent ? registry.currentLane() : lane_,
                                   isCurrent,
                                   stop_,
                                   reporter->sessionGate(),
                                   reporter->offlineCheck(),
                                   reporter->configurationInForce(),
                                   &registry,
                                   reporter->uploadClient(),
                                   reporter->eventQueue(),
                                   reporter->laneTransports()};
  // Settled before the asynchronous step, so a session change while the state is being built does
  // not alter the report.
  const std::string sessionId =
      report.sessionId.empty() ? reporter->sessionIdNow(lane_) : report.sessionId;

  reporter->states().generateStateForAPI(
      true, platform::Qos::utility, true,
      [self = shared_from_this(), channel, sessionId](CurrentState state) mutable {
        // Locked again because the handler captures only the pass; a reporter that went away
        // meanwhile ends it.
        auto reporter = self->reporter_.lock();
        if (!reporter) {
          self->finish();
          return;
        }
        const StoredReport& report = self->reports_[self->index_];
        state.sessionId = sessionId;
        auto body = json::encode(ErrorRequest{*report.error, std::move(state)}.toJson());
        auto request =
            body ? channel.request(APIEndpoint::Error(true), std::move(*body)) : std::nullopt;
        // No request, whether from failed encoding or from the channel, releases the claim but
        // leaves the report stored for a later pass.
        if (!request) {
          reporter->end(report.id);
          self->next();
          return;
        }
        channel.pipeline()->execute(
            std::move(*request), SendAnsweredHandler{}, [self](TransportResult result) {
              auto reporter = self->reporter_.lock();
              if (!reporter) {
                self->finish();
                return;
              }
              const std::int64_t id = self->reports_[self->index_].id;
              // Settled while still claimed, so no other pass can start on the report before its
              // deletion.
              reporter->settle(VernaloCrashUploadFate::of(result), id, self->lane_);
              reporter->end(id);
              self->next();
            });
      });
}

}  // namespace vernalo

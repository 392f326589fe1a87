/*
 * Adapts the event service and the stop flush to the ports the SDK lifecycle calls. The factories
 * at the end choose the adapter: one that forwards to an event service, one that refuses every
 * event, and one that wraps a flush built for a single stop. The adapters keep no state beyond
 * what they forward to, so ordering and threading are those of the wrapped objects.
 */
#include "facade/VernaloLifecyclePorts.hpp"

#include "events/storage/BatchStorage.hpp"
#include "facade/EventService.hpp"
#include "upload/VernaloStopFlush.hpp"

namespace vernalo {
namespace {

// An event service as the facade's front door of events.
class ServiceEvents final : public VernaloEventsPort {
 public:
  // Stores the accessor without calling it, so making the port does not make the service; each
  // forwarded call asks for it anew.
  explicit ServiceEvents(std::function<EventService&()> service) : service_(std::move(service)) {}
  void logEvent(std::string name, std::vector<EventParameter> parameters,
                Callback callback) override {
    // Stays empty when the caller gave no callback, so the service can still tell that nobody
    // waits for an answer.
    EventService::Callback forward;
    if (callback) forward = std::move(callback);
    service_().logEvent(std::move(name), std::move(parameters), std::move(forward));
  }
  void takeRestartHold() override { service_().beginRestartHold(); }
  void releaseRestartHold() override { service_().releaseRestartHold(); }
  void refuseEvents() override { service_().setEnabled(false); }

 private:
  const std::function<EventService&()> service_;
};

// The refusal is delivered inside logEvent, on the caller's thread and before it returns. The
// restart hold calls can be empty because no event is kept here that a release would have to
// replay.
class RefusedEvents final : public VernaloEventsPort {
 public:
  void logEvent(std::string, std::vector<EventParameter>, Callback callback) override {
    if (callback) callback(APIError(EventService::kRefusedCode, EventService::kRefusedDetail));
  }
  void takeRestartHold() override {}
  void releaseRestartHold() override {}
  void refuseEvents() override {}
};

// The stop flush of every lane.
class LanesStopFlush final : public VernaloStopFlushRun {
 public:
  explicit LanesStopFlush(std::shared_ptr<VernaloStopFlush> flush) : flush_(std::move(flush)) {}
  void join(std::function<void()> completion) override { flush_->join(std::move(completion)); }
  void run(std::function<void()> onReported) override { flush_->run(std::move(onReported)); }

 private:
  const std::shared_ptr<VernaloStopFlush> flush_;
};

}  // namespace

std::shared_ptr<VernaloEventsPort> VernaloEventsPort::of(std::function<EventService&()> service) {
  return std::make_shared<ServiceEvents>(std::move(service));
}

std::shared_ptr<VernaloEventsPort> VernaloEventsPort::refusing() {
  return std::make_shared<RefusedEvents>();
}

std::shared_ptr<VernaloStopFlushRun> VernaloStopFlushRun::forStop(
    std::uint64_t stop, std::shared_ptr<VernaloSessionGate> gate, VernaloLaneRegistry& lanes,
    BatchStorageProtocol& storage, VernaloEventsInFlight& inFlight,
    std::shared_ptr<StoredCrashReports> reports, std::function<bool()> isOffline,
    std::function<UploadLimits()> limits, std::shared_ptr<const ConfigurationInForce> configuration,
    std::shared_ptr<VernaloScreenRecordingLifecycle> recordings, const UploadClientHooks* client,
    std::shared_ptr<VernaloLaneTransports> transports,
    std::function<void(std::function<void()>)> afterEventsAhead) {
  // create takes these in another order than forStop: reports and recordings come before storage,
  // and isOffline after configuration. Match arguments by position when either signature changes.
  return std::make_shared<LanesStopFlush>(VernaloStopFlush::create(
      stop, std::move(gate), lanes, std::move(reports), std::move(recordings), storage, inFlight,
      std::move(limits), std::move(configuration), std::move(isOffline), {}, nullptr, client,
      std::move(transports), std::move(afterEventsAhead)));
}

}  // namespace vernalo

#include "facade/VernaloLifecyclePorts.hpp"

#include "events/storage/BatchStorage.hpp"
#include "facade/EventService.hpp"
#include "upload/VernaloStopFlush.hpp"

namespace vernalo {
namespace {

// The process's event service.
class ServiceEvents final : public VernaloEventsPort {
 public:
  void logEvent(std::string name, std::vector<EventParameter> parameters,
                Callback callback) override {
    EventService::Callback forward;
    if (callback) forward = std::move(callback);
    EventService::shared().logEvent(std::move(name), std::move(parameters), std::move(forward));
  }
  void takeRestartHold() override { EventService::shared().beginRestartHold(); }
  void releaseRestartHold() override { EventService::shared().releaseRestartHold(); }
  void refuseEvents() override { EventService::shared().setEnabled(false); }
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

std::shared_ptr<VernaloEventsPort> VernaloEventsPort::eventService() {
  static auto* instance = new std::shared_ptr<VernaloEventsPort>(std::make_shared<ServiceEvents>());
  return *instance;
}

std::shared_ptr<VernaloStopFlushRun> VernaloStopFlushRun::forStop(
    std::uint64_t stop, std::shared_ptr<StoredCrashReports> reports) {
  // Screen recording is not built into this SDK yet: no recording side.
  return std::make_shared<LanesStopFlush>(
      VernaloStopFlush::create(stop, std::move(reports), nullptr, BatchStorage::shared()));
}

}  // namespace vernalo

#include "facade/VernaloLifecyclePorts.hpp"

#include <mutex>

#include "core/threading/Threading.hpp"
#include "facade/EventService.hpp"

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

// Stands in for the stop flush until it is connected: delivers nothing and reports at once.
class ImmediateFlush final : public VernaloStopFlushRun,
                             public std::enable_shared_from_this<ImmediateFlush> {
 public:
  void join(std::function<void()> completion) override {
    std::lock_guard lock(mutex_);
    if (reported_) {
      if (completion) Threading::queueInMainQueue(std::move(completion));
      return;
    }
    completions_.push_back(std::move(completion));
  }
  void run(std::function<void()> onReported) override {
    Threading::queueInMainQueue([self = shared_from_this(), onReported = std::move(onReported)] {
      std::vector<std::function<void()>> completions;
      {
        std::lock_guard lock(self->mutex_);
        self->reported_ = true;
        completions.swap(self->completions_);
      }
      if (onReported) onReported();
      for (auto& completion : completions) {
        if (completion) completion();
      }
    });
  }

 private:
  std::mutex mutex_;
  bool reported_ = false;
  std::vector<std::function<void()>> completions_;
};

}  // namespace

std::shared_ptr<VernaloEventsPort> VernaloEventsPort::eventService() {
  static auto* instance = new std::shared_ptr<VernaloEventsPort>(std::make_shared<ServiceEvents>());
  return *instance;
}

std::shared_ptr<VernaloStopFlushRun> VernaloStopFlushRun::forStop(std::uint64_t /*stop*/) {
  return std::make_shared<ImmediateFlush>();
}

}  // namespace vernalo

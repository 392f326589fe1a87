#include "facade/VernaloLifecyclePorts.hpp"

#include <mutex>

#include "core/log/SdkLogger.hpp"
#include "core/threading/Threading.hpp"

namespace vernalo {
namespace {

// Stands in for the event service until it is connected: refuses every event, as a stopped SDK
// does.
class RefusingEvents final : public VernaloEventsPort {
 public:
  void logEvent(std::string name, std::vector<EventParameter>, Callback callback) override {
    le.info("Event refused: the SDK is stopped or event logging is off (" + name + ")");
    if (callback) {
      callback(APIError(0, "The SDK is stopped or event logging is off; the event was not stored"));
    }
  }
  void takeRestartHold() override {}
  void releaseRestartHold() override {}
  void refuseEvents() override {}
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
  static auto* instance =
      new std::shared_ptr<VernaloEventsPort>(std::make_shared<RefusingEvents>());
  return *instance;
}

std::shared_ptr<VernaloStopFlushRun> VernaloStopFlushRun::forStop(std::uint64_t /*stop*/) {
  return std::make_shared<ImmediateFlush>();
}

}  // namespace vernalo

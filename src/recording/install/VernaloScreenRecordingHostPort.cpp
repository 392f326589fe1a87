#include "recording/install/VernaloScreenRecordingHostPort.hpp"

#include <chrono>
#include <exception>
#include <mutex>

#include "core/log/SdkLogger.hpp"
#include "platform/dispatch/Clock.hpp"

namespace vernalo {

namespace {

// One sample call: whichever of the answer and the bound comes first completes it.
class SampleCall {
 public:
  explicit SampleCall(VernaloScreenRecordingHostPort::SampleCompletion completion)
      : completion_(std::move(completion)) {}

  void arm(double boundSeconds, const std::shared_ptr<SampleCall>& self) {
    clock_ = platform::Clock::shared();
    const auto delay = std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(boundSeconds));
    // The bound holds the call: a service that drops its callback unanswered still completes it.
    const auto timer = clock_->scheduleAfter(delay, [self] {
      if (self->finish(std::nullopt)) lr.info("Screen recording: the state sample timed out");
    });
    std::lock_guard guard(mutex_);
    if (done_) {
      clock_->cancel(timer);
    } else {
      timer_ = timer;
    }
  }

  // Completes the call unless it already was; true when this call completed it.
  bool finish(std::optional<std::string> data) {
    VernaloScreenRecordingHostPort::SampleCompletion completion;
    platform::Clock::TimerId timer = 0;
    {
      std::lock_guard guard(mutex_);
      if (done_) return false;
      done_ = true;
      completion = std::move(completion_);
      timer = timer_;
    }
    if (timer != 0) clock_->cancel(timer);
    completion(std::move(data));
    return true;
  }

 private:
  std::mutex mutex_;
  bool done_ = false;
  platform::Clock::TimerId timer_ = 0;
  std::shared_ptr<platform::Clock> clock_;
  VernaloScreenRecordingHostPort::SampleCompletion completion_;
};

}  // namespace

VernaloScreenRecordingHostPort::SampleState VernaloScreenRecordingHostPort::boundedSampleState(
    StateService service, double boundSeconds) {
  return [service = std::move(service), boundSeconds](SampleCompletion completion) {
    auto call = std::make_shared<SampleCall>(std::move(completion));
    call->arm(boundSeconds, call);
    service([call](StateEncoder encode) {
      std::optional<std::string> data;
      try {
        if (encode) data = encode();
      } catch (const std::exception&) {
        // A snapshot that cannot be encoded is no sample; the record goes without one.
        data.reset();
      }
      call->finish(std::move(data));
    });
  };
}

}  // namespace vernalo

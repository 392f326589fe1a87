#include "recording/capture/VernaloScreenRecordingProcessingQueue.hpp"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log/SdkLogger.hpp"
#include "platform/dispatch/ThreadQueueLabel.hpp"

namespace vernalo {

// What the serving thread and the owner share; the thread keeps it alive until it ends.
struct VernaloScreenRecordingProcessingQueue::Serving {
  std::mutex mutex;
  std::condition_variable wakeUp;
  bool pending = false;   // blocks arrived since the thread last drained
  bool stopping = false;  // the owner went
  std::atomic<bool> batchClass{false};
  // Declared last: its wake-up refers to the members above. Served by `run` alone.
  platform::DispatchQueueServer server{kLabel, platform::Qos::utility, [this] {
                                         // Under the queue's lock: quick, and never the queue.
                                         std::lock_guard lock(mutex);
                                         pending = true;
                                         wakeUp.notify_one();
                                       }};

  static void run(const std::shared_ptr<Serving>& self);
};

void VernaloScreenRecordingProcessingQueue::Serving::run(const std::shared_ptr<Serving>& self) {
  const std::string label(kLabel);
  pthread_setname_np(pthread_self(), label.substr(label.size() - 15).c_str());
  platform::noteThreadQueueLabel(label);
  sched_param parameters{};
  parameters.sched_priority = 0;
  self->batchClass = ::sched_setscheduler(0, SCHED_BATCH, &parameters) == 0;
  for (;;) {
    bool last = false;
    {
      std::unique_lock lock(self->mutex);
      self->wakeUp.wait(lock, [&] { return self->pending || self->stopping; });
      self->pending = false;
      last = self->stopping;
    }
    self->server.drain();
    if (last) break;
  }
  self->server.stop();  // later blocks get a thread of the pool
  platform::noteThreadQueueLabel({});
}

VernaloScreenRecordingProcessingQueue::VernaloScreenRecordingProcessingQueue(
    VernaloFreedMemoryRelease::Release release)
    : serving_(std::make_shared<Serving>()), freedMemory_(std::move(release)) {
  try {
    std::thread([serving = serving_] { Serving::run(serving); }).detach();
  } catch (const std::system_error& error) {
    lr.error(std::string("Screen recording: no thread for frame processing (") + error.what() +
             "); the shared pool serves it");
    serving_->server.stop();
  }
}

VernaloScreenRecordingProcessingQueue::~VernaloScreenRecordingProcessingQueue() {
  std::lock_guard lock(serving_->mutex);
  serving_->stopping = true;
  serving_->wakeUp.notify_one();
}

const std::shared_ptr<platform::DispatchQueue>& VernaloScreenRecordingProcessingQueue::queue()
    const {
  return serving_->server.queue();
}

bool VernaloScreenRecordingProcessingQueue::servedInBatchClass() const {
  return serving_->batchClass.load();
}

}  // namespace vernalo

// Ordered store tasks and host-state sampling: the task list with its release rule, sample asks
// with their 0.5 s bound, re-asks after partial answers, the memory of the last full state shared
// over a folder tree, the 30 s limit on waiting for any full state, and the discard at an erasure.
#include <algorithm>

#include "recording/store/VernaloRecordStoreLog.hpp"
#include "recording/store/VernaloScreenRecordingRecordStore.hpp"

namespace vernalo {

using recordstore::logProgress;

namespace {

// Deadlines that fire a hair early (floating-point uptimes) count as due.
constexpr double kDueSlack = 1e-6;

}  // namespace

// Places the task, gives a record write a sample ask (a recent one if it can be shared, else a new
// one) and releases whatever is ready at the front. All of it happens under one hold of
// orderLock_, so no other task slips in between.
void VernaloScreenRecordingRecordStore::enqueue(std::shared_ptr<OrderedTask> task,
                                                bool passesWaitingRecords) {
  std::shared_ptr<SampleAsk> newAsk;
  {
    std::lock_guard lock(orderLock_);
    if (passesWaitingRecords) {
      // Finds the last task that is not a record write and inserts right behind it: passing R into
      // [flush, w1, w2] gives [flush, R, w1, w2]. With nothing but writes in the list R goes to
      // the front, and behind a last task that is no write it goes to the end.
      auto behind = std::find_if(orderedTasks_.rbegin(), orderedTasks_.rend(),
                                 [](const auto& queued) { return !queued->isRecordWrite; });
      orderedTasks_.insert(behind.base(), task);
    } else {
      orderedTasks_.push_back(task);
    }
    if (task->isRecordWrite) {
      const double now = sampleClock_.uptime();
      // An ask from before an erasure is not shared, since settleSample throws its answer away and
      // the write would gain nothing from it.
      if (newestAsk_ && newestAsk_->erasuresAtAsk == erasures_ &&
          now - newestAsk_->askedAt < kAskSharingSeconds) {
        attachLocked(task, newestAsk_, now);
      } else {
        newAsk = makeAskLocked(now);
        task->ask = newAsk;
      }
    }
    releaseReadyTasksLocked();
  }
  // Asked after orderLock_ is let go: settleSample takes that lock, and a sampler may answer
  // before the call returns.
  if (newAsk) askForSample(newAsk);
}

void VernaloScreenRecordingRecordStore::bufferRecord(
    const VernaloScreenRecordingEnvelope& envelope, const VernaloScreenRecordingRecordStamp& stamp,
    const std::optional<VernaloScreenRecordingSessionSnapshot>& privacy) {
  {
    // A scope of its own, because enqueue takes orderLock_ itself.
    std::lock_guard lock(orderLock_);
    if (closing_) return;
  }
  std::optional<json::Json> label;
  if (privacy) label = privacy->toJson();
  enqueue(std::make_shared<OrderedTask>(
              PendingRecord(BuiltRecord{envelope, stamp, std::move(label)}), shared_from_this()),
          false);
}

// The caller holds orderLock_; memory_->lock is taken inside it, an order the other methods here
// keep too. The two counters mark the ask's place among the erasures of this store and of the
// memory shared over the tree, so an answer from before one can be told apart.
std::shared_ptr<SampleAsk> VernaloScreenRecordingRecordStore::makeAskLocked(double now) {
  auto ask = std::make_shared<SampleAsk>();
  ask->askedAt = now;
  ask->erasuresAtAsk = erasures_;
  {
    std::lock_guard memory(memory_->lock);
    ask->memoryGeneration = memory_->forgets;
  }
  newestAsk_ = ask;
  return ask;
}

// The bound runs from the ask, not from the task: a write attached 0.2 s after the ask has 0.3 s
// left. A full answer already in serves it at once; a partial answer or a passed bound sends it to
// the remembered state; otherwise it waits with the ask.
void VernaloScreenRecordingRecordStore::attachLocked(const std::shared_ptr<OrderedTask>& task,
                                                     const std::shared_ptr<SampleAsk>& ask,
                                                     double now) {
  task->ask = ask;
  if (ask->full) {
    task->sampled = ask->full;
    task->ready = true;
    task->waitsForAnyFullState = false;
  } else if (ask->answered || now - ask->askedAt >= kSampleBoundSeconds - kDueSlack) {
    passBoundLocked(task);
  }
}

// Stops at the first task that is not ready, which keeps the order: in [w1 waiting, w2 ready,
// flush ready] nothing moves until w1 is ready, then all three go. Posting under orderLock_ makes
// the order on io that of the list.
void VernaloScreenRecordingRecordStore::releaseReadyTasksLocked() {
  while (!orderedTasks_.empty() && orderedTasks_.front()->ready) {
    auto task = std::move(orderedTasks_.front());
    orderedTasks_.pop_front();
    auto sampled = std::move(task->sampled);
    task->sampled.reset();
    if (task->isRecordWrite) {
      auto record = std::move(task->record);
      auto spilled = std::move(task->spilled);
      task->record.reset();
      task->spilled.reset();
      // The task was built with a shared pointer to this store, which in turn holds the task in
      // its list; letting go here breaks that circle.
      task->owner.reset();
      io_->async([self = shared_from_this(), record = std::move(record),
                  spilled = std::move(spilled), sampled = std::move(sampled)]() mutable {
        if (record) {
          self->write(std::move(*record), sampled);
        } else if (spilled) {
          // A record put on disk while it waited is read back first; if that fails, nothing is
          // written for it.
          if (auto object = self->readWaiting(*spilled)) {
            self->write(ReadBackRecord{std::move(*object), spilled->filename().string()}, sampled);
          }
        }
      });
    } else {
      auto run = std::move(task->run);
      task->run = nullptr;
      io_->async([run = std::move(run), sampled = std::move(sampled)] {
        if (run) run(sampled);
      });
    }
  }
}

void VernaloScreenRecordingRecordStore::askForSample(const std::shared_ptr<SampleAsk>& ask) {
  // Armed before the sampler is called, so the bound holds even if no answer ever comes.
  armSampleBound(ask, kSampleBoundSeconds);
  std::weak_ptr<VernaloScreenRecordingRecordStore> weak = weak_from_this();
  sampleState_([weak, ask](std::optional<std::string> answer) {
    if (auto self = weak.lock()) self->settleSample(ask, answer);
  });
}

void VernaloScreenRecordingRecordStore::armSampleBound(const std::shared_ptr<SampleAsk>& ask,
                                                       double delay) {
  std::weak_ptr<VernaloScreenRecordingRecordStore> weak = weak_from_this();
  sampleClock_.after(delay, [weak, ask] {
    auto self = weak.lock();
    if (!self) return;
    // A timer that fires early is armed again for the rest: asked at 10.0 and fired at 10.3, it
    // waits another 0.2 s. If a full answer came first, the tasks are ready and the bound changes
    // nothing.
    const double remaining = ask->askedAt + kSampleBoundSeconds - self->sampleClock_.uptime();
    if (remaining > kDueSlack) {
      self->armSampleBound(ask, remaining);
      return;
    }
    std::lock_guard lock(self->orderLock_);
    self->passBoundSharingLocked(ask);
    self->releaseReadyTasksLocked();
  });
}

// Falls back on the last full state remembered over the folder tree, which may come from an
// earlier ask or a sibling store. With none remembered, the task waits for any full state,
// whichever ask brings it.
void VernaloScreenRecordingRecordStore::passBoundLocked(const std::shared_ptr<OrderedTask>& task) {
  if (task->ready || task->discarded) return;
  std::optional<std::string> remembered;
  {
    std::lock_guard memory(memory_->lock);
    remembered = memory_->lastFullState;
  }
  if (remembered) {
    task->sampled = std::move(remembered);
    task->ready = true;
    task->waitsForAnyFullState = false;
  } else {
    waitForAnyFullStateLocked(task);
  }
}

void VernaloScreenRecordingRecordStore::passBoundSharingLocked(
    const std::shared_ptr<SampleAsk>& ask) {
  // Only flags change during this loop; taking tasks off the list is left to the caller's
  // releaseReadyTasksLocked, as it would break the iteration.
  for (const auto& task : orderedTasks_) {
    if (task->ask == ask && !task->ready && !task->discarded) passBoundLocked(task);
  }
}

void VernaloScreenRecordingRecordStore::waitForAnyFullStateLocked(
    const std::shared_ptr<OrderedTask>& task) {
  // A partial answer at 0.1 s starts the wait, and the bound of the same ask comes by again at 0.5
  // s. Returning here keeps the first waitingSince, so the 30 s are not prolonged and no second
  // limit is armed.
  if (task->waitsForAnyFullState) return;
  task->waitsForAnyFullState = true;
  task->waitingSince = sampleClock_.uptime();
  // Posted before the task can be released, so on io the spill runs ahead of the task's write.
  io_->async([self = shared_from_this(), task] { self->spill(task); });
  armAnyFullStateLimit(task, kAnyFullStateLimitSeconds);
}

// A sampler that never answers (or never answers full) must not hold the writes, and every task
// behind them, for good: after 30 s of waiting for any full state the record is written with its
// session id alone.
void VernaloScreenRecordingRecordStore::armAnyFullStateLimit(const std::weak_ptr<OrderedTask>& task,
                                                             double delay) {
  std::weak_ptr<VernaloScreenRecordingRecordStore> weak = weak_from_this();
  sampleClock_.after(delay, [weak, task] {
    auto self = weak.lock();
    auto waiting = task.lock();
    if (!self || !waiting) return;
    double remaining = 0;
    {
      std::lock_guard lock(self->orderLock_);
      // A state or an erasure got here first; the limit has nothing left to do.
      if (waiting->ready || waiting->discarded || !waiting->waitsForAnyFullState) return;
      // Counted from the start of the wait: a timer that fires after 29 s is armed again for 1 s.
      remaining = waiting->waitingSince + kAnyFullStateLimitSeconds - self->sampleClock_.uptime();
      if (remaining <= kDueSlack) {
        waiting->sampled.reset();
        waiting->ready = true;
        waiting->waitsForAnyFullState = false;
        self->releaseReadyTasksLocked();
      }
    }
    if (remaining > kDueSlack) {
      self->armAnyFullStateLimit(task, remaining);
      return;
    }
    logProgress([] {
      return "Screen recording wrote a record without a host state after waiting 30 s for one";
    });
  });
}

bool VernaloScreenRecordingRecordStore::anyWaitsForFullStateLocked() const {
  return std::ranges::any_of(
      orderedTasks_, [](const auto& task) { return task->waitsForAnyFullState && !task->ready; });
}

void VernaloScreenRecordingRecordStore::settleSample(const std::shared_ptr<SampleAsk>& ask,
                                                     const std::optional<std::string>& answer) {
  // Taken before the lock, so time spent waiting for orderLock_ does not make an answer late.
  const double elapsed = sampleClock_.uptime() - ask->askedAt;
  const auto full = recordstore::fullState(answer);
  {
    std::lock_guard lock(orderLock_);
    if (ask->erasuresAtAsk != erasures_) return;  // the answer belongs to erased data
    ask->answered = true;
    ask->full = full;
    if (!full) {
      passBoundSharingLocked(ask);
      // A re-ask follows only while a task still waits after the fallback, and reaskArmed_ keeps
      // it to one at a time however many partial answers arrive.
      if (anyWaitsForFullStateLocked() && !reaskArmed_) {
        reaskArmed_ = true;
        armReask();
      }
      releaseReadyTasksLocked();
      return;
    }
    const bool late = elapsed >= kSampleBoundSeconds - kDueSlack;
    // The answer may overtake the bound's timer. Applying the bound first gives the same result
    // either way: tasks of this ask take the remembered state if there is one, and only those left
    // without are served by the late answer below.
    if (late) passBoundSharingLocked(ask);
    std::vector<std::shared_ptr<OrderedTask>> served;
    for (const auto& task : orderedTasks_) {
      // A full state also serves tasks of other asks once they wait for any.
      if (!task->ready && (task->ask == ask || task->waitsForAnyFullState)) served.push_back(task);
    }
    if (late && served.empty()) {
      logProgress([] {
        return "Screen recording state sample answered after 0.5 s; it serves the next record "
               "whose sample misses the bound";
      });
    }
    // Remembered before the tasks are released, with the generation noted at the ask, so the
    // memory can tell an answer older than its last forgetting.
    memory_->remember(*full, ask->memoryGeneration);
    for (const auto& task : served) {
      task->sampled = full;
      task->ready = true;
      task->waitsForAnyFullState = false;
    }
    releaseReadyTasksLocked();
  }
  // Outside orderLock_, because each sibling takes its own: two stores settling at once could
  // otherwise block each other.
  for (const auto& sibling : registry_.storesOver(baseURL_, this)) sibling->takeRememberedState();
}

void VernaloScreenRecordingRecordStore::takeRememberedState() {
  std::lock_guard lock(orderLock_);
  std::optional<std::string> remembered;
  {
    std::lock_guard memory(memory_->lock);
    remembered = memory_->lastFullState;
  }
  if (!remembered) return;
  for (const auto& task : orderedTasks_) {
    // Tasks still within the bound of their own ask are left to it; only those already waiting for
    // any full state take the sibling's.
    if (task->ready || !task->waitsForAnyFullState) continue;
    task->sampled = remembered;
    task->ready = true;
    task->waitsForAnyFullState = false;
  }
  releaseReadyTasksLocked();
}

void VernaloScreenRecordingRecordStore::armReask() {
  std::weak_ptr<VernaloScreenRecordingRecordStore> weak = weak_from_this();
  sampleClock_.after(kSampleBoundSeconds, [weak] {
    if (auto self = weak.lock()) self->reask();
  });
}

void VernaloScreenRecordingRecordStore::reask() {
  std::shared_ptr<SampleAsk> ask;
  {
    std::lock_guard lock(orderLock_);
    // Cleared first, so a partial answer to this ask can arm the next one.
    reaskArmed_ = false;
    if (!anyWaitsForFullStateLocked()) return;
    // The waiting tasks keep their old ask; settleSample finds them by waitsForAnyFullState. As
    // the newest ask it can also be shared by writes that come in meanwhile.
    ask = makeAskLocked(sampleClock_.uptime());
  }
  askForSample(ask);
}

void VernaloScreenRecordingRecordStore::discardWaitingTasks(std::function<void()> thenRun) {
  std::size_t discarded = 0;
  {
    std::lock_guard lock(orderLock_);
    // From here on settleSample drops answers to earlier asks, and clearing newestAsk_ below makes
    // the next write ask afresh.
    ++erasures_;
    {
      std::lock_guard memory(memory_->lock);
      ++memory_->forgets;
      memory_->lastFullState.reset();
    }
    newestAsk_.reset();
    std::vector<std::shared_ptr<OrderedTask>> kept;
    for (auto& task : orderedTasks_) {
      if (task->survivesErasure) {
        kept.push_back(task);
        continue;
      }
      ++discarded;
      // Timers and a posted spill may still hold the task; the flag tells them it is dead, and
      // emptying it frees the record and the store it refers to.
      task->discarded = true;
      task->run = nullptr;
      task->record.reset();
      task->spilled.reset();
      task->owner.reset();
    }
    orderedTasks_.clear();
    // Posted before the surviving tasks and still under orderLock_: the erasure runs ahead of them
    // and of any task enqueued afterwards.
    if (thenRun) io_->async(std::move(thenRun));
    // Survivors are posted in their old order without waiting to become ready, and run without a
    // host state.
    for (auto& task : kept) {
      auto run = std::move(task->run);
      task->run = nullptr;
      io_->async([run = std::move(run)] {
        if (run) run(std::nullopt);
      });
    }
  }
  if (discarded >= 1) {
    logProgress([&] {
      return "Screen recording discarded " + std::to_string(discarded) +
             " waiting store tasks (host data erasure)";
    });
  }
}

}  // namespace vernalo

#pragma once
// The one door to the per-lane disk queue. Every component that queues, selects, counts, rewrites
// or removes queued requests goes through a BatchStorageProtocol; the SDK's is the composition
// root's router (VernaloSdk), handed to each of them.
//
// Each call blocks the calling thread until the operation is complete (files written or deleted,
// the index and the byte counter updated) and returns its result, except the "Later" forms, which
// queue the operation in order and return at once (see BatchEventStorage); operations from any
// number of
// threads apply one at a time, each whole, because the store runs every one as a barrier block on
// its queue "qx.vernalo.batch.storage", the one serial owner of the queue. A call from inside the
// queue's own work (a hook of the store calling back) is refused, not waited for: fallible
// operations report BatchStorageError::reentrantCall, the others their empty result.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config/BatchingConfiguration.hpp"
#include "events/storage/BatchEventStorage.hpp"

namespace vernalo {

class BatchStorageProtocol {
 public:
  using Result = BatchEventStorage::Result;

  virtual ~BatchStorageProtocol() = default;

  using StoreDone = BatchEventStorage::StoreDone;

  virtual Result store(const BatchableEvent& event) = 0;
  // The event road's admission: group-committed, `done` told once on the store's acknowledgement
  // queue.
  virtual void storeLater(BatchableEvent event, StoreDone done) = 0;
  // The same with the body's state id read when the record was made, so the commit does not read
  // the body again (see BatchEventStorage::storeLater).
  virtual void storeLater(BatchableEvent event, std::optional<std::string> stateId,
                          StoreDone done) = 0;
  virtual Result remove(const std::vector<platform::Uuid>& eventIds) = 0;
  virtual Result removeAll() = 0;
  virtual std::vector<BatchableEvent> getAllEvents() = 0;
  virtual std::vector<BatchableEvent> getEventsForBatch(const std::string& lane,
                                                        std::int64_t maxCount, std::int64_t maxSize,
                                                        const UuidSet& excluding) = 0;
  // BatchEventStorage::measureNextBatch.
  virtual BatchEventStorage::ThresholdMeasure measureNextBatch(const std::string& lane,
                                                               std::int64_t maxCount,
                                                               std::int64_t maxSize,
                                                               const UuidSet& excluding) = 0;
  virtual BatchEventStorage::ThresholdMeasure thresholdMeasure(const std::string& lane,
                                                               const UuidSet& excluding) = 0;
  virtual std::set<std::string> laneIds() = 0;
  // The lane's records and how many wait for a session; a failure when the queue could not be
  // counted (callers must not read it as empty).
  virtual BatchEventStorage::Counted eventCount(const std::string& lane) = 0;
  virtual std::int64_t fillWaitingEvents(const std::string& lane, const std::string& sessionId) = 0;
  virtual std::int64_t settleForegroundWindow(std::uint64_t number,
                                              const std::optional<std::string>& sessionId,
                                              const std::optional<std::string>& lane) = 0;
  virtual std::int64_t adoptLegacyEvents(const std::string& lane) = 0;
  virtual void fillWaitingEventsLater(const std::string& lane, const std::string& sessionId) = 0;
  virtual void settleForegroundWindowLater(std::uint64_t number,
                                           const std::optional<std::string>& sessionId,
                                           const std::optional<std::string>& lane) = 0;
  virtual void adoptLegacyEventsLater(const std::string& lane,
                                      std::function<void(std::int64_t)> done) = 0;
  virtual void setHoldAtCapWhile(std::function<bool()> uploadsCanProgress) = 0;
  // BatchEventStorage::reconsiderHold; a queue that never holds does nothing.
  virtual void reconsiderHold() {}
  // BatchEventStorage::recordsWaitingForCommit; 0 for a queue that keeps none in memory.
  virtual std::int64_t recordsWaitingForCommit() { return 0; }
  virtual std::int64_t getCurrentStorageSize() = 0;
  // Never fails but for a refused re-entrant call.
  virtual Result cleanup() = 0;
  virtual BatchEventStorage::StorageMetrics getStorageMetrics() = 0;
  // How long a record made now may wait in the queue, in seconds: the batching limits' maxEventAge
  // as it is at this call (a settings change reaches the next record made). Whoever makes a record
  // for this queue stamps its expiry with it (EventConverter). Any thread; never blocks.
  virtual double maxEventAge() const = 0;
};

// Sends every operation to one store, made on the first operation that needs it (exactly once, also
// when the first calls of several threads arrive together) and kept for the router's lifetime.
class BatchStorageRouter final : public BatchStorageProtocol {
 public:
  using StoreMaker = std::function<std::shared_ptr<BatchEventStorage>()>;

  // Routes to a store of its own: the default configuration under the app's Caches, made on first
  // use. Its records' lifetime comes from batching limits of its own (the defaults).
  BatchStorageRouter();
  // Routes to the store that `makeStore` returns on first use (tests, tools), with batching limits
  // of its own (the defaults).
  explicit BatchStorageRouter(StoreMaker makeStore);
  // The same, its records' lifetime read from `limits` (the composition root's; it must outlive
  // the router).
  BatchStorageRouter(StoreMaker makeStore, const BatchingConfiguration& limits);

  Result store(const BatchableEvent& event) override;
  void storeLater(BatchableEvent event, StoreDone done) override;
  void storeLater(BatchableEvent event, std::optional<std::string> stateId,
                  StoreDone done) override;
  Result remove(const std::vector<platform::Uuid>& eventIds) override;
  Result removeAll() override;
  std::vector<BatchableEvent> getAllEvents() override;
  std::vector<BatchableEvent> getEventsForBatch(const std::string& lane, std::int64_t maxCount,
                                                std::int64_t maxSize,
                                                const UuidSet& excluding) override;
  BatchEventStorage::ThresholdMeasure measureNextBatch(const std::string& lane,
                                                       std::int64_t maxCount, std::int64_t maxSize,
                                                       const UuidSet& excluding) override;
  BatchEventStorage::ThresholdMeasure thresholdMeasure(const std::string& lane,
                                                       const UuidSet& excluding) override;
  std::set<std::string> laneIds() override;
  BatchEventStorage::Counted eventCount(const std::string& lane) override;
  std::int64_t fillWaitingEvents(const std::string& lane, const std::string& sessionId) override;
  std::int64_t settleForegroundWindow(std::uint64_t number,
                                      const std::optional<std::string>& sessionId,
                                      const std::optional<std::string>& lane) override;
  std::int64_t adoptLegacyEvents(const std::string& lane) override;
  void fillWaitingEventsLater(const std::string& lane, const std::string& sessionId) override;
  void settleForegroundWindowLater(std::uint64_t number,
                                   const std::optional<std::string>& sessionId,
                                   const std::optional<std::string>& lane) override;
  void adoptLegacyEventsLater(const std::string& lane,
                              std::function<void(std::int64_t)> done) override;
  void setHoldAtCapWhile(std::function<bool()> uploadsCanProgress) override;
  void reconsiderHold() override;
  std::int64_t recordsWaitingForCommit() override;
  std::int64_t getCurrentStorageSize() override;
  Result cleanup() override;
  BatchEventStorage::StorageMetrics getStorageMetrics() override;
  double maxEventAge() const override;

 private:
  BatchEventStorage& storage();

  // The limits when none were handed in; unused otherwise.
  const std::unique_ptr<const BatchingConfiguration> ownLimits_;
  const BatchingConfiguration& limits_;
  StoreMaker makeStore_;
  std::once_flag made_;
  std::shared_ptr<BatchEventStorage> storage_;
};

}  // namespace vernalo

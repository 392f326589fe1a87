/*
 * Hands storage calls on to a single BatchEventStorage that is made when the first of them
 * arrives. Every forwarding method goes through storage(), which runs the maker once and then
 * returns the same store, so arguments, results and failures pass through unchanged. Building the
 * router therefore opens no store, and the first forwarded call bears that cost on its own thread.
 * The age limit is the exception: it is answered from the batching limits and needs no store.
 */
#include "events/storage/BatchStorage.hpp"

#include <utility>

#include "platform/foundation/Sandbox.hpp"

namespace vernalo {

// The lambda is only kept here, not run, so the caches folder is not asked for until a call needs
// the store.
BatchStorageRouter::BatchStorageRouter()
    : BatchStorageRouter([] {
        return BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
      }) {}

// With no limits given, the router makes and owns a default set. limits_ is initialised from
// *ownLimits_, so ownLimits_ must be declared before it in the class: members are initialised in
// declaration order, not in the order written here.
BatchStorageRouter::BatchStorageRouter(StoreMaker makeStore)
    : ownLimits_(std::make_unique<const BatchingConfiguration>()),
      limits_(*ownLimits_),
      makeStore_(std::move(makeStore)) {}

// The caller's limits are used here, and ownLimits_ stays empty.
BatchStorageRouter::BatchStorageRouter(StoreMaker makeStore, const BatchingConfiguration& limits)
    : limits_(limits), makeStore_(std::move(makeStore)) {}

double BatchStorageRouter::maxEventAge() const { return limits_.maxEventAge(); }

// Threads that arrive together on the first call wait until one of them has made the store. If the
// maker throws, the once flag stays unset and the next call tries again. The maker must not return
// null, as the pointer is dereferenced without a check.
BatchEventStorage& BatchStorageRouter::storage() {
  std::call_once(made_, [this] { storage_ = makeStore_(); });
  return *storage_;
}

BatchStorageRouter::Result BatchStorageRouter::store(const BatchableEvent& event) {
  return storage().store(event);
}

BatchStorageRouter::Result BatchStorageRouter::remove(const std::vector<platform::Uuid>& eventIds) {
  return storage().remove(eventIds);
}

BatchStorageRouter::Result BatchStorageRouter::removeAll() { return storage().removeAll(); }

// The event and callback are taken by value and moved on, so a caller that moves them in pays for
// no extra copy at this layer.
void BatchStorageRouter::storeLater(BatchableEvent event, StoreDone done) {
  storage().storeLater(std::move(event), std::move(done));
}

// Unlike the overload above, this one passes a state id along even when it is empty, so the store
// can tell "there is none" from "not given".
void BatchStorageRouter::storeLater(BatchableEvent event, std::optional<std::string> stateId,
                                    StoreDone done) {
  storage().storeLater(std::move(event), std::move(stateId), std::move(done));
}

void BatchStorageRouter::fillWaitingEventsLater(const std::string& lane,
                                                const std::string& sessionId) {
  storage().fillWaitingEventsLater(lane, sessionId);
}

void BatchStorageRouter::settleForegroundWindowLater(std::uint64_t number,
                                                     const std::optional<std::string>& sessionId,
                                                     const std::optional<std::string>& lane) {
  storage().settleForegroundWindowLater(number, sessionId, lane);
}

void BatchStorageRouter::adoptLegacyEventsLater(const std::string& lane,
                                                std::function<void(std::int64_t)> done) {
  storage().adoptLegacyEventsLater(lane, std::move(done));
}

// Setting the condition counts as a use: it makes the store if no earlier call has.
void BatchStorageRouter::setHoldAtCapWhile(std::function<bool()> uploadsCanProgress) {
  storage().setHoldAtCapWhile(std::move(uploadsCanProgress));
}

void BatchStorageRouter::reconsiderHold() { storage().reconsiderHold(); }

std::int64_t BatchStorageRouter::recordsWaitingForCommit() {
  return storage().recordsWaitingForCommit();
}

std::vector<BatchableEvent> BatchStorageRouter::getAllEvents() { return storage().getAllEvents(); }

// The ids in excluding have to come from the caller, since the router keeps no record of batches
// it has already returned.
std::vector<BatchableEvent> BatchStorageRouter::getEventsForBatch(const std::string& lane,
                                                                  std::int64_t maxCount,
                                                                  std::int64_t maxSize,
                                                                  const UuidSet& excluding) {
  return storage().getEventsForBatch(lane, maxCount, maxSize, excluding);
}

BatchEventStorage::ThresholdMeasure BatchStorageRouter::measureNextBatch(const std::string& lane,
                                                                         std::int64_t maxCount,
                                                                         std::int64_t maxSize,
                                                                         const UuidSet& excluding) {
  return storage().measureNextBatch(lane, maxCount, maxSize, excluding);
}

BatchEventStorage::ThresholdMeasure BatchStorageRouter::thresholdMeasure(const std::string& lane,
                                                                         const UuidSet& excluding) {
  return storage().thresholdMeasure(lane, excluding);
}

std::set<std::string> BatchStorageRouter::laneIds() { return storage().laneIds(); }

// A failed count comes back as the store's error and is not turned into zero here.
BatchEventStorage::Counted BatchStorageRouter::eventCount(const std::string& lane) {
  return storage().eventCount(lane);
}

// Unlike fillWaitingEventsLater, this returns the number of records filled, as do the settle and
// adopt calls below for their own work.
std::int64_t BatchStorageRouter::fillWaitingEvents(const std::string& lane,
                                                   const std::string& sessionId) {
  return storage().fillWaitingEvents(lane, sessionId);
}

std::int64_t BatchStorageRouter::settleForegroundWindow(std::uint64_t number,
                                                        const std::optional<std::string>& sessionId,
                                                        const std::optional<std::string>& lane) {
  return storage().settleForegroundWindow(number, sessionId, lane);
}

std::int64_t BatchStorageRouter::adoptLegacyEvents(const std::string& lane) {
  return storage().adoptLegacyEvents(lane);
}

std::int64_t BatchStorageRouter::getCurrentStorageSize() {
  return storage().getCurrentStorageSize();
}

BatchStorageRouter::Result BatchStorageRouter::cleanup() { return storage().cleanup(); }

BatchEventStorage::StorageMetrics BatchStorageRouter::getStorageMetrics() {
  return storage().getStorageMetrics();
}

}  // namespace vernalo

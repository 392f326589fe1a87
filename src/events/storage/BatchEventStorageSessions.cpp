// The event store's session side: joining a foreground window at store time, settling a window,
// filling a lane's waiting records and adopting an older build's records into a lane.

#include <algorithm>
#include <limits>
#include <variant>

#include "core/log/SdkLogger.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "events/storage/BatchEventStorageBlocks.hpp"
#include "events/storage/EventConverter.hpp"
#include "events/storage/StateMember.hpp"
#include "platform/foundation/FileSystem.hpp"

namespace vernalo {

// Asks the window about the event's state. An open window makes the event a member, and an
// answered one yields a filled copy to store in its place. No value covers both "joined and
// waiting" and "nothing to do"; only windowMembers_ tells these apart.
std::optional<BatchableEvent> BatchEventStorage::joiningItsForegroundWindow(
    const BatchableEvent& event, const std::optional<std::string>* knownStateId) {
  if (!neighbours_.membership) return std::nullopt;
  // A null pointer means nobody has looked for the state id yet, so the payload is searched. A
  // pointer to an empty optional means there is none, and the search is not repeated.
  const auto stateId = knownStateId != nullptr ? *knownStateId : stateIdOf(event.payload);
  if (!stateId) return std::nullopt;
  // The window takes and releases its lock around this one question (store queue first, window
  // lock second).
  const auto membership = neighbours_.membership(*stateId);
  if (const auto* open = std::get_if<ForegroundWindowMembership::Open>(&membership)) {
    // The number is what settleInBlock later matches to find the members of this one window.
    windowMembers_[event.id] = open->number;
    return std::nullopt;
  }
  if (const auto* answered = std::get_if<ForegroundWindowMembership::Answered>(&membership)) {
    // Both lanes must be present and equal, so that the session id answered for one lane is not
    // written into another lane's record.
    if (!answered->lane || !event.metadata.lane || *answered->lane != *event.metadata.lane) {
      return std::nullopt;
    }
    auto body = EventConverter::filling(event.payload, answered->sessionId);
    if (!body) return std::nullopt;
    BatchableEvent filled = event;
    filled.payload = std::move(*body);
    // The size has to follow the new payload, because batch limits and threshold sums are worked
    // out from it.
    filled.metadata.sizeInBytes = static_cast<std::int64_t>(filled.payload.size());
    filled.metadata.lane = answered->lane;
    filled.metadata.sessionId = answered->sessionId;
    return filled;
  }
  return std::nullopt;
}

// Replaces a record's file with a form that carries the given payload, lane and session. The
// storage counter and the index change only after the write stands; if encoding, the size limit or
// the write fails, both still describe the old form and false is returned.
bool BatchEventStorage::rewrite(const BatchableEvent& event, const std::string& payload,
                                const std::string& lane, const std::string& sessionId) {
  BatchableEvent updated = event;
  updated.payload = payload;
  updated.metadata.sizeInBytes = static_cast<std::int64_t>(payload.size());
  updated.metadata.lane = lane;
  updated.metadata.sessionId = sessionId;

  const auto fileSystem = platform::FileSystem::shared();
  const Path file = fileFor(event.id);
  // The old size must be read before the write, which replaces the file. Only the difference goes
  // to the counter: 900 bytes rewritten as 950 adds 50. If the status call fails, the old size
  // counts as 0 and the full 950 is added.
  auto found = fileSystem->status(file);
  const std::int64_t oldSize = found ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                           found->size, std::numeric_limits<std::int64_t>::max()))
                                     : 0;
  auto encoded = updated.encode();
  bool written = encoded && encoded->size() <= kMaxEventFileSize;
  if (written) {
    auto outcome = fileSystem->writeAtomically(file, *encoded, platform::kOwnerOnlyFileMode);
    // After a failed final folder sync the new form is in place; either form is the same record,
    // so the rewrite stands.
    written = outcome || outcome.error().operation == platform::FileOperation::syncFolder;
  }
  if (!written) {
    la.error("Could not rewrite queued event " + event.id.uuidString());
    return false;
  }
  addToCounter(static_cast<std::int64_t>(encoded->size()) - oldSize);
  index_.put(updated, static_cast<std::int64_t>(encoded->size()));
  return true;
}

// The result is the number of records rewritten, which can be lower than the number of members
// released.
std::int64_t BatchEventStorage::settleForegroundWindow(std::uint64_t number,
                                                       const std::optional<std::string>& sessionId,
                                                       const std::optional<std::string>& lane) {
  return exclusive("settleForegroundWindow",
                   [&] { return settleInBlock(number, sessionId, lane); });
}

void BatchEventStorage::settleForegroundWindowLater(std::uint64_t number,
                                                    const std::optional<std::string>& sessionId,
                                                    const std::optional<std::string>& lane) {
  // The arguments are captured by value, because the caller's strings may be gone by the time the
  // queued step runs.
  later([number, sessionId, lane](BatchEventStorage& store) {
    (void)store.settleInBlock(number, sessionId, lane);
  });
}

// Gives the window's members in the lane their session id, then releases every member, whether or
// not it was rewritten. A member whose file could not be read or rewritten is released as it
// stands, so no record stays held by a window that is over.
std::int64_t BatchEventStorage::settleInBlock(std::uint64_t number,
                                              const std::optional<std::string>& sessionId,
                                              const std::optional<std::string>& lane) {
  UuidSet members;
  for (const auto& [id, window] : windowMembers_) {
    if (window == number) members.insert(id);
  }
  if (members.empty()) return 0;

  std::int64_t rewritten = 0;
  // Without a session id and a lane there is nothing to write, and the members are only released.
  if (sessionId && !sessionId->empty() && lane) {
    ensureIndex();
    std::int64_t unreadable = 0;
    std::vector<platform::Uuid> ids;
    if (const auto handle = index_.laneHandle(*lane)) {
      // The ids are gathered first, because readIndexed and rewrite both change the index that
      // would otherwise be walked.
      ids = indexedIds(*handle, [&](const platform::Uuid& id, const IndexEntry&) {
        return members.contains(id);
      });
    }
    for (const auto& id : ids) {
      auto read = readIndexed(id, unreadable);
      if (!read.event) continue;
      const BatchableEvent& event = *read.event;
      // The lane is checked again on the loaded event, since readIndexed may just have found that
      // the file names a different one.
      if (!event.metadata.lane || *event.metadata.lane != *lane) continue;
      auto body = EventConverter::filling(event.payload, *sessionId);
      if (body && rewrite(event, *body, *lane, *sessionId)) ++rewritten;
    }
    reportDropped("unreadable", unreadable, "");
    if (rewritten > 0) {
      la.info("Gave " + std::to_string(rewritten) +
              " queued events of the foreground window its answered session id");
    }
  }
  // The erase must come before isHeld, which would otherwise still find the id in windowMembers_.
  // A member whose commit is unacknowledged stays held through unsynced_.
  for (const auto& id : members) {
    windowMembers_.erase(id);
    index_.setHeld(id, isHeld(id));
  }
  return rewritten;
}

std::int64_t BatchEventStorage::fillWaitingEvents(const std::string& lane,
                                                  const std::string& sessionId) {
  // An empty id would leave the records as they are, still without a session, so no store step is
  // started for it.
  if (sessionId.empty()) return 0;
  return exclusive("fillWaitingEvents", [&] { return fillInBlock(lane, sessionId); });
}

void BatchEventStorage::fillWaitingEventsLater(const std::string& lane,
                                               const std::string& sessionId) {
  if (sessionId.empty()) return;
  later([lane, sessionId](BatchEventStorage& store) { (void)store.fillInBlock(lane, sessionId); });
}

// Fills the lane's records that the index lists without a session. A record that fails to load,
// fill or rewrite is left out of the count and does not stop the rest.
std::int64_t BatchEventStorage::fillInBlock(const std::string& lane, const std::string& sessionId) {
  ensureIndex();
  const auto handle = index_.laneHandle(lane);
  if (!handle) return 0;
  std::int64_t filled = 0;
  std::int64_t unreadable = 0;
  const auto ids = indexedIds(*handle, [](const platform::Uuid&, const IndexEntry& entry) {
    return entry.session == BatchEventIndex::kNone;
  });
  for (const auto& id : ids) {
    auto read = readIndexed(id, unreadable);
    if (!read.event) continue;
    const BatchableEvent& event = *read.event;
    if (!event.metadata.lane || *event.metadata.lane != lane) continue;
    // The file has the last word: a record that turns out to have a session id keeps it, even
    // though the index listed it without one.
    if (!event.effectiveSessionId().empty()) continue;
    auto body = EventConverter::filling(event.payload, sessionId);
    if (body && rewrite(event, *body, lane, sessionId)) ++filled;
  }
  reportDropped("unreadable", unreadable, "");
  if (filled > 0) {
    la.info("Filled " + std::to_string(filled) + " queued events with the lane's first session id");
  }
  return filled;
}

std::int64_t BatchEventStorage::adoptLegacyEvents(const std::string& lane) {
  return exclusive("adoptLegacyEvents", [&] { return adoptInBlock(lane); });
}

void BatchEventStorage::adoptLegacyEventsLater(const std::string& lane,
                                               std::function<void(std::int64_t)> done) {
  // The lambda is mutable so that done can be moved out of it. The callback is posted to ackQueue_
  // instead of being called inside the store step, and it receives 0 when nothing was adopted.
  later([lane, done = std::move(done)](BatchEventStorage& store) mutable {
    const std::int64_t adopted = store.adoptInBlock(lane);
    if (done) store.ackQueue_->async([done = std::move(done), adopted] { done(adopted); });
  });
}

// Works on records indexed without a lane and gives them this one, leaving the payload as it is.
// The session id comes from the state inside the payload; if there is none, the record is written
// with an empty id and fillInBlock can fill it later.
std::int64_t BatchEventStorage::adoptInBlock(const std::string& lane) {
  ensureIndex();
  std::int64_t adopted = 0;
  std::int64_t unreadable = 0;
  const auto ids = indexedIds(BatchEventIndex::kNone,
                              [](const platform::Uuid&, const IndexEntry&) { return true; });
  for (const auto& id : ids) {
    auto read = readIndexed(id, unreadable);
    if (!read.event) continue;
    const BatchableEvent& event = *read.event;
    // A file that names a lane after all keeps it, so adoption does not move a record from one
    // lane to another.
    if (event.metadata.lane) continue;
    const std::string sessionId =
        EventConverter::stateSessionId(event.payload).value_or(std::string());
    if (rewrite(event, event.payload, lane, sessionId)) ++adopted;
  }
  reportDropped("unreadable", unreadable, "");
  if (adopted > 0) {
    la.info("Adopted " + std::to_string(adopted) +
            " queued events of an older build into their lane");
  }
  return adopted;
}

}  // namespace vernalo

/*
 * Keeps the current lane, its pin and the old-lane list in memory and mirrors them to the secure
 * store. An operation typically locks, loads what it needs and works on the members; a change then
 * takes a numbered snapshot, releases the lock and writes. The load helpers and those ending in
 * Locked expect mutex_ to be held already, and since it is not recursive they must not call the
 * public operations that lock it. The records and their ids sit in parallel lists that change
 * together. A lane switch moves credentials between the live items and the old-lane records.
 */
#include "events/lanes/VernaloLaneRegistry.hpp"

#include <algorithm>
#include <utility>

#include "core/log/SdkLogger.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "platform/foundation/Base64.hpp"

namespace vernalo {
namespace {

// Keeps empty credentials out of the records: an empty string counts as no value, so it cannot
// replace a real token.
std::optional<std::string> nonEmpty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// A missing item and an undecodable one both read as no current lane, and adopt() then falls back
// to the stored API base URL.
std::optional<VernaloLane> readCurrentLane() {
  auto text = KeychainWrapper::shared().get(kCurrentLaneItem);
  if (!text) return std::nullopt;
  auto lane = json::decodeText<VernaloLane>(*text);
  if (!lane) return std::nullopt;
  return std::move(*lane);
}

std::optional<std::string> readCurrentPin() {
  auto text = KeychainWrapper::shared().get(kCurrentLanePinItem);
  if (!text) return std::nullopt;
  auto der = platform::Base64::decodeToString(*text);
  if (!der) return std::nullopt;
  return std::move(*der);
}

}  // namespace

// Element by element: a damaged record costs only itself.
VernaloLaneRegistry::OldList VernaloLaneRegistry::readOldLanes() {
  OldList list;
  auto text = KeychainWrapper::shared().get(kOldLanesItem);
  if (!text) return list;
  auto document = json::parse(*text);
  if (!document || !document->is_array()) {
    list.warnings.emplace_back("Old-lane list unreadable: no old lane was loaded");
    return list;
  }
  for (std::size_t i = 0; i < document->size(); ++i) {
    auto record = VernaloLaneRecord::fromJson((*document)[i], json::indexPath("", i));
    if (!record) {
      // The error names the key path and the kind of fault, never the value read.
      list.warnings.push_back("Dropped an unreadable old-lane record (" +
                              record.error().describe() + ")");
      continue;
    }
    // The id is computed before the next line moves the record away; adding to both lists here
    // keeps their positions equal.
    list.ids.push_back(record->lane.id());
    list.records.push_back(std::move(*record));
  }
  return list;
}

void VernaloLaneRegistry::loadIfNeeded() {
  if (loaded_) return;
  loaded_ = true;  // first, so a failed read is never repeated in this process
  currentLane_ = readCurrentLane();
  currentPin_ = readCurrentPin();
}

void VernaloLaneRegistry::loadOldIfNeeded() {
  loadIfNeeded();
  if (oldLoaded_) return;
  installOldLocked(readOldLanes());
}

void VernaloLaneRegistry::installOldLocked(OldList list) {
  oldLoaded_ = true;  // first, so a failed read is never repeated in this process
  old_ = std::move(list.records);
  oldIds_ = std::move(list.ids);
  for (const auto& warning : list.warnings) ls.warning(warning);
}

void VernaloLaneRegistry::preloadOldLanes() {
  {
    std::lock_guard lock(mutex_);
    if (oldLoaded_) return;
  }
  // Read and decoded outside the lock: the list only changes through this registry, and only once
  // it is loaded, so the items read here are the ones a load under the lock would read. An
  // operation that needed the list meanwhile loaded it itself, and this reading is dropped.
  OldList list = readOldLanes();
  std::lock_guard lock(mutex_);
  if (!oldLoaded_) installOldLocked(std::move(list));
}

std::size_t VernaloLaneRegistry::findOldLocked(const std::string& laneId) const {
  // Searches the stored ids instead of hashing each lane again. Not found gives oldIds_.size(),
  // which equals old_.size() because both lists change together.
  return static_cast<std::size_t>(std::find(oldIds_.begin(), oldIds_.end(), laneId) -
                                  oldIds_.begin());
}

void VernaloLaneRegistry::eraseOldLocked(std::size_t at) {
  // Both erases must use the same position, or later lookups by id would return another lane's
  // credentials.
  old_.erase(old_.begin() + static_cast<std::ptrdiff_t>(at));
  oldIds_.erase(oldIds_.begin() + static_cast<std::ptrdiff_t>(at));
}

void VernaloLaneRegistry::appendOldLocked(VernaloLaneRecord&& record, std::string&& laneId) {
  old_.push_back(std::move(record));
  oldIds_.push_back(std::move(laneId));
}

VernaloLaneRegistry::Stored VernaloLaneRegistry::snapshotLocked() {
  Stored stored;
  // Numbered under mutex_, so a higher number means newer state. Numbers start at 1, above the
  // initial written_ of 0, so the first snapshot to reach store() passes its check.
  stored.generation = ++generation_;
  if (currentLane_) {
    auto text = json::encodeText(*currentLane_);
    if (text) {
      stored.current = std::move(*text);
    } else {
      stored.keepCurrent = true;
      ls.error("Current lane not stored: " + text.error().describe());
    }
  }
  // A pin without a current lane is not stored, since it would belong to no lane.
  if (currentLane_ && currentPin_) stored.pin = platform::Base64::encode(*currentPin_);
  // Three outcomes for the list: never loaded keeps the item; loaded and empty leaves both fields
  // unset, so store() removes the item; otherwise the encoded text replaces it.
  if (!oldLoaded_) {
    // Never read, so never changed: the item keeps its value.
    stored.keepOld = true;
  } else if (!old_.empty()) {
    auto text = json::encode(json::encodeValue(old_));
    if (text) {
      stored.old = std::move(*text);
    } else {
      // The item keeps its previous value.
      stored.keepOld = true;
      ls.error("Old-lane list not stored: " + text.error().describe());
    }
  }
  return stored;
}

void VernaloLaneRegistry::store(const Stored& stored) {
  // Held across all the item writes, so two snapshots cannot mix their items.
  std::lock_guard lock(writeMutex_);
  // A newer snapshot already reached the store: this one would put older lanes back.
  if (stored.generation <= written_) return;
  // If snapshot 6 is written before snapshot 5, written_ is 6 and 5 returns above without touching
  // an item.
  written_ = stored.generation;
  auto& keychain = KeychainWrapper::shared();
  if (stored.current) {
    keychain.set(kCurrentLaneItem, *stored.current);
  } else if (!stored.keepCurrent) {
    keychain.remove(kCurrentLaneItem);
  }
  if (stored.pin) {
    keychain.set(kCurrentLanePinItem, *stored.pin);
  } else {
    keychain.remove(kCurrentLanePinItem);
  }
  if (stored.old) {
    keychain.set(kOldLanesItem, *stored.old);
  } else if (!stored.keepOld) {
    keychain.remove(kOldLanesItem);
  }
}

std::int64_t VernaloLaneRegistry::nextOpenedLocked() const {
  std::int64_t largest = 0;
  // Numbers 2 and 7 give 8; an empty list gives 1. Gaps below the largest stay unused.
  for (const auto& record : old_) largest = std::max(largest, record.opened);
  return largest + 1;
}

std::optional<VernaloLane> VernaloLaneRegistry::currentLane() {
  std::lock_guard lock(mutex_);
  loadIfNeeded();
  return currentLane_;
}

std::optional<std::string> VernaloLaneRegistry::currentLaneId() {
  // currentLane() returns a copy, so the hash is computed with the lock free.
  auto lane = currentLane();
  if (!lane) return std::nullopt;
  return lane->id();
}

std::optional<std::string> VernaloLaneRegistry::currentPin() {
  std::lock_guard lock(mutex_);
  loadIfNeeded();
  return currentPin_;
}

bool VernaloLaneRegistry::isCurrent(const std::optional<std::string>& laneId) {
  if (!laneId) return true;
  std::lock_guard lock(mutex_);
  loadIfNeeded();
  return !currentLane_ || currentLane_->id() == *laneId;
}

std::optional<VernaloLane> VernaloLaneRegistry::lane(const std::string& laneId) {
  std::lock_guard lock(mutex_);
  loadIfNeeded();
  // A match here returns before the old-lane list is loaded.
  if (currentLane_ && currentLane_->id() == laneId) return currentLane_;
  loadOldIfNeeded();
  const std::size_t at = findOldLocked(laneId);
  if (at == old_.size()) return std::nullopt;
  return old_[at].lane;
}

std::optional<VernaloLaneRecord> VernaloLaneRegistry::oldLane(const std::string& laneId) {
  std::lock_guard lock(mutex_);
  loadOldIfNeeded();
  const std::size_t at = findOldLocked(laneId);
  if (at == old_.size()) return std::nullopt;
  return old_[at];
}

std::vector<VernaloLaneRecord> VernaloLaneRegistry::oldLanes() {
  std::vector<VernaloLaneRecord> records;
  {
    std::lock_guard lock(mutex_);
    loadOldIfNeeded();
    records = old_;
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.opened < b.opened; });
  return records;
}

void VernaloLaneRegistry::updateOldLane(const std::string& laneId,
                                        const std::optional<std::string>& token,
                                        const std::optional<std::string>& sessionId) {
  Stored stored;
  {
    std::lock_guard lock(mutex_);
    loadOldIfNeeded();
    const std::size_t at = findOldLocked(laneId);
    if (at == old_.size()) return;
    VernaloLaneRecord& record = old_[at];
    if (auto value = nonEmpty(token)) record.token = std::move(value);
    if (auto value = nonEmpty(sessionId)) record.lastSessionId = std::move(value);
    stored = snapshotLocked();
  }
  store(stored);
}

std::optional<VernaloLane> VernaloLaneRegistry::adopt(
    const VernaloLane& lane, const std::optional<std::string>& pinnedCertificate) {
  std::unique_lock lock(mutex_);
  loadIfNeeded();

  std::optional<VernaloLane> left = currentLane_;
  bool leftFromStoredUrl = false;
  if (!left) {
    auto stored = Storage::get<std::string>(StorageKey::apiBaseUrl);
    if (stored && !stored->empty()) {
      // An earlier build stored only the URL; the app key is the configured one.
      left = VernaloLane{*stored, lane.appKey};
      leftFromStoredUrl = true;
    }
  }

  // Covers a first adoption, a start with the same lane, and a change of pin alone. No lane is
  // left behind, so no old record is made and the old-lane list is not loaded for it.
  if (!left || *left == lane) {
    if (currentLane_ != lane || currentPin_ != pinnedCertificate) {
      currentLane_ = lane;
      currentPin_ = pinnedCertificate;
      const Stored stored = snapshotLocked();
      lock.unlock();
      store(stored);
    }
    return std::nullopt;
  }

  loadOldIfNeeded();
  // Records 2 and 5, with 5 belonging to the lane being left, give 6; counted after the removal it
  // would be 3.
  const std::int64_t opened = nextOpenedLocked();  // before the removal below, which still counts
  std::string leftId = left->id();
  // Loops because a stored list may hold several records of one lane; the lane left ends with just
  // the one appended below.
  for (std::size_t at = findOldLocked(leftId); at != old_.size(); at = findOldLocked(leftId)) {
    eraseOldLocked(at);
  }
  VernaloLaneRecord record;
  record.lane = *left;
  // The token and session id items still hold the credentials of the lane left; they must be read
  // before the writes at the end of this function replace them.
  record.token = nonEmpty(KeychainWrapper::shared().get(kAccessTokenItem));
  record.lastSessionId = nonEmpty(Storage::sessionId());
  record.opened = opened;
  // currentPin_ belongs to currentLane_, so a lane known only from the stored URL gets no pin.
  if (!leftFromStoredUrl && currentLane_ == left) record.pinnedCertificate = currentPin_;
  appendOldLocked(std::move(record), std::move(leftId));

  std::optional<VernaloLaneRecord> returning;
  if (const std::size_t at = findOldLocked(lane.id()); at != old_.size()) {
    returning = std::move(old_[at]);
    eraseOldLocked(at);
  }

  currentLane_ = lane;
  currentPin_ = pinnedCertificate;
  const Stored stored = snapshotLocked();
  const std::size_t remaining = old_.size();
  lock.unlock();
  store(stored);

  // A new lane, or a returning one without a token, clears the item, so the token of the lane left
  // is not used for the lane now current.
  if (returning && returning->token) {
    KeychainWrapper::shared().set(kAccessTokenItem, *returning->token);
  } else {
    KeychainWrapper::shared().remove(kAccessTokenItem);
  }
  sessionIds_.write(returning ? returning->lastSessionId : std::nullopt);
  ls.info("Lane switch: the data of the lane left stays in its own lane (" +
          std::to_string(remaining) + " old lane(s))");
  return left;
}

void VernaloLaneRegistry::ensureOldLane(const VernaloLane& lane, const VernaloLane& configured) {
  Stored stored;
  {
    std::lock_guard lock(mutex_);
    loadOldIfNeeded();
    // Compared by value with both lanes, since configured need not have been adopted yet.
    if (lane == configured || currentLane_ == lane) return;
    std::string laneId = lane.id();
    if (findOldLocked(laneId) != old_.size()) return;
    VernaloLaneRecord record;
    record.lane = lane;
    // A number above the largest puts the newly found lane last in oldLanes().
    record.opened = nextOpenedLocked();
    appendOldLocked(std::move(record), std::move(laneId));
    stored = snapshotLocked();
  }
  store(stored);
}

void VernaloLaneRegistry::retire(const std::string& laneId) {
  Stored stored;
  {
    std::lock_guard lock(mutex_);
    loadOldIfNeeded();
    // The current lane is protected by id, even if the old list also holds a record of it.
    if (currentLane_ && currentLane_->id() == laneId) return;
    std::size_t erased = 0;
    for (std::size_t at = findOldLocked(laneId); at != old_.size(); at = findOldLocked(laneId)) {
      eraseOldLocked(at);
      ++erased;
    }
    if (erased == 0) return;
    stored = snapshotLocked();
  }
  store(stored);
  ls.info("Lane retired: it holds no event, recording or crash report");
}

}  // namespace vernalo

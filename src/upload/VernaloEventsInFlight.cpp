#include "upload/VernaloEventsInFlight.hpp"

namespace vernalo {

UuidSet VernaloEventsInFlight::ids() const {
  std::lock_guard lock(lock_);
  return ids_;
}

std::vector<platform::Uuid> VernaloEventsInFlight::claim(const std::vector<platform::Uuid>& ids) {
  std::vector<platform::Uuid> claimed;
  claimed.reserve(ids.size());
  std::lock_guard lock(lock_);
  for (const platform::Uuid& id : ids) {
    if (ids_.insert(id).second) claimed.push_back(id);
  }
  return claimed;
}

void VernaloEventsInFlight::release(const std::vector<platform::Uuid>& ids) {
  std::lock_guard lock(lock_);
  for (const platform::Uuid& id : ids) ids_.erase(id);
}

bool VernaloEventsInFlight::contains(const platform::Uuid& id) const {
  std::lock_guard lock(lock_);
  return ids_.contains(id);
}

}  // namespace vernalo

/*
 * Ids are looked up in the view's attached storage first, and the shared counter is drawn on only
 * for what is missing there.
 */
#include "recording/capture/VernaloNodeIDGenerator.hpp"

#include <atomic>

namespace vernalo {
namespace {

std::int64_t nextNodeId() {
  static std::atomic<std::int64_t> lastIssuedNodeId{0};
  // fetch_add returns the value before the addition, hence the + 1; relaxed order is enough, as no
  // other data is published along with the number.
  return lastIssuedNodeId.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

std::int64_t VernaloNodeIDGenerator::id(platform::View& view) const {
  if (const auto* known = view.attached().get<std::int64_t>(kNodeIdKey)) return *known;
  const std::int64_t issued = nextNodeId();
  view.attached().set(kNodeIdKey, issued);
  return issued;
}

std::vector<std::int64_t> VernaloNodeIDGenerator::synthesizedIds(platform::View& view,
                                                                 std::size_t count) const {
  using Ids = std::vector<std::int64_t>;
  Ids* ids = view.attached().get<Ids>(kSynthesizedIdsKey);
  if (ids == nullptr) {
    view.attached().set(kSynthesizedIdsKey, Ids{});
    // Fetched again so that the loop below grows the attached list itself, not a local one that
    // would be lost.
    ids = view.attached().get<Ids>(kSynthesizedIdsKey);
  }
  while (ids->size() < count) ids->push_back(nextNodeId());
  return {ids->begin(), ids->begin() + static_cast<std::ptrdiff_t>(count)};
}

}  // namespace vernalo

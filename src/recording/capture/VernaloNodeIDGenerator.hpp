#pragma once
// Node ids of wireframe nodes. A view keeps one id for its whole life, and each synthesized child
// of a view (a segment) one per position, so successive snapshots name the same nodes alike and
// the differ sees updates rather than removals and additions.
//
// The ids are kept in each view's attached storage and come from one counter for the whole process
// (never reset, 1 first): ids already attached to views must stay unique whichever install or
// recording session asks next, so every generator object hands out from the same sequence and a
// generator holds nothing of its own.
//
// Threads: main only (it reads and writes views); the counter is atomic so that a misuse elsewhere
// cannot tear it.

#include <cstdint>
#include <vector>

#include "platform/ui/View.hpp"

namespace vernalo {

class VernaloNodeIDGenerator {
 public:
  static constexpr const char* kNodeIdKey = "vernalo.wireframe.nodeId";
  static constexpr const char* kSynthesizedIdsKey = "vernalo.wireframe.synthesizedIds";

  // The view's id, issued and attached on first request.
  std::int64_t id(platform::View& view) const;
  // The ids of the view's first `count` synthesized children, one per position; a list that once
  // grew keeps its tail, so a child keeps its id when it goes and comes back at the same place.
  std::vector<std::int64_t> synthesizedIds(platform::View& view, std::size_t count) const;
};

}  // namespace vernalo

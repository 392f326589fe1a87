#pragma once
// What changed between the tree last shipped for a window and the tree of a new capture, as an
// rrweb mutation: outermost adds (with their whole subtree, placed by parent and previous sibling),
// outermost removes, and updates that set the shipped fields that changed. Identity is the node id.
//
// A node whose parent changed, that lost a shipped field, or that moved backwards among its
// siblings is removed and added again, so an update only ever sets values. Trees are flattened
// once and looked up by id through one hash table over both; with duplicate ids the later node in
// pre-order stands for the id.
//
// Stateless; any thread (the processor calls it on the processing queue).

#include <vector>

#include "json/Json.hpp"
#include "recording/capture/VernaloWireframeSerializer.hpp"
#include "recording/model/VernaloNodeModel.hpp"

namespace vernalo {

struct VernaloWireframeDiffOutcome {
  enum class Kind { unchanged, rootReplaced, mutations };
  Kind kind = Kind::unchanged;
  // For mutations: never all three empty.
  std::vector<json::Json> adds;     // {"parentId", "previousId" (null: first child), "wireframe"}
  std::vector<json::Json> removes;  // {"id"}
  std::vector<json::Json> updates;  // {"id", changed fields with their new values}

  static VernaloWireframeDiffOutcome unchanged() { return {}; }
  static VernaloWireframeDiffOutcome rootReplaced() { return {Kind::rootReplaced, {}, {}, {}}; }
};

// How the wireframe processor diffs; an implementation may throw, which the processor answers
// with a full snapshot.
class VernaloWireframeDiffing {
 public:
  virtual ~VernaloWireframeDiffing() = default;
  virtual VernaloWireframeDiffOutcome diff(const VernaloNodeAttributes& previous,
                                           const VernaloNodeAttributes& current) const = 0;
};

class VernaloWireframeDiffer final : public VernaloWireframeDiffing {
 public:
  // rootReplaced when the roots' ids differ; unchanged when the trees are equal or differ only in
  // what the wire does not carry. Never throws.
  VernaloWireframeDiffOutcome diff(const VernaloNodeAttributes& previous,
                                   const VernaloNodeAttributes& current) const override;

  // The fields of `current` that differ from `previous` on the wire and are set in `current`
  // ("disabled" compares unset as false); children are not compared. Empty when none.
  json::Json changedFields(const VernaloNodeAttributes& previous,
                           const VernaloNodeAttributes& current) const;

 private:
  // changedFields into `out`, which becomes an object at the first changed field (a null `out`
  // stays null when none differs).
  static void appendChangedFields(const VernaloNodeAttributes& previous,
                                  const VernaloNodeAttributes& current, json::Json& out);

  VernaloWireframeSerializer serializer_;
};

}  // namespace vernalo

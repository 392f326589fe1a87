#include "recording/capture/VernaloWireframeDiffer.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace vernalo {
namespace {

using Id = std::int64_t;
using IdSet = std::unordered_set<Id>;

struct FlatEntry {
  const VernaloNodeAttributes* node = nullptr;  // with its children; lives in the diffed tree
  std::optional<Id> parentId;                   // none for the root
  std::size_t siblingIndex = 0;
};

using FlatList = std::vector<FlatEntry>;
using ById = std::unordered_map<Id, const FlatEntry*>;

void flatten(const VernaloNodeAttributes& node, std::optional<Id> parentId,
             std::size_t siblingIndex, FlatList& out) {
  out.push_back({&node, parentId, siblingIndex});
  for (std::size_t i = 0; i < node.children.size(); ++i) flatten(node.children[i], node.id, i, out);
}

std::size_t subtreeSize(const VernaloNodeAttributes& node) {
  std::size_t count = 1;
  for (const auto& child : node.children) count += subtreeSize(child);
  return count;
}

FlatList flattened(const VernaloNodeAttributes& root) {
  FlatList list;
  list.reserve(subtreeSize(root));
  flatten(root, std::nullopt, 0, list);
  return list;
}

ById byId(const FlatList& list) {
  ById map;
  map.reserve(list.size());
  for (const auto& entry : list) map.insert_or_assign(entry.node->id, &entry);
  return map;
}

std::unordered_map<Id, std::vector<Id>> childrenByParent(const FlatList& list) {
  std::unordered_map<Id, std::vector<Id>> map;
  for (const auto& entry : list) {
    if (entry.parentId) map[*entry.parentId].push_back(entry.node->id);
  }
  return map;
}

// True when no ancestor of `id` (the node itself aside) is in `set`; also for an unknown id.
bool isOutermost(Id id, const ById& map, const IdSet& set) {
  auto found = map.find(id);
  while (found != map.end() && found->second->parentId) {
    const Id parent = *found->second->parentId;
    if (set.contains(parent)) return false;
    found = map.find(parent);
  }
  return true;
}

template <class T>
bool lost(const std::optional<T>& before, const std::optional<T>& now) {
  return before.has_value() && !now.has_value();
}

// Whether the node must be removed and added again: a new parent, or a shipped field gone.
bool needsReplacement(const FlatEntry& before, const FlatEntry& now) {
  if (before.parentId != now.parentId) return true;
  const VernaloNodeAttributes& a = *before.node;
  const VernaloNodeAttributes& b = *now.node;
  if (lost(a.text, b.text) || lost(a.label, b.label) || lost(a.value, b.value) ||
      lost(a.base64, b.base64) || lost(a.checked, b.checked))
    return true;
  if (lost(a.inputType, b.inputType)) return true;
  return VernaloWireframeSerializer::hasWireFields(a.style) &&
         !VernaloWireframeSerializer::hasWireFields(b.style);
}

template <class T>
bool newlySet(const std::optional<T>& before, const std::optional<T>& now) {
  return now.has_value() && now != before;
}

}  // namespace

json::Json VernaloWireframeDiffer::changedFields(const VernaloNodeAttributes& a,
                                                 const VernaloNodeAttributes& b) const {
  json::Json out = json::Json::object();
  const auto ga = VernaloWireframeSerializer::geometry(a.frame);
  const auto gb = VernaloWireframeSerializer::geometry(b.frame);
  if (ga.x != gb.x) out["x"] = gb.x;
  if (ga.y != gb.y) out["y"] = gb.y;
  if (ga.width != gb.width) out["width"] = gb.width;
  if (ga.height != gb.height) out["height"] = gb.height;
  if (a.type != b.type) out["type"] = rawValue(b.type);
  if (newlySet(a.inputType, b.inputType)) out["inputType"] = rawValue(*b.inputType);
  if (newlySet(a.text, b.text)) out["text"] = *b.text;
  if (newlySet(a.label, b.label)) out["label"] = *b.label;
  if (newlySet(a.base64, b.base64)) out["base64"] = *b.base64;
  if (newlySet(a.value, b.value)) out["value"] = VernaloWireframeSerializer::valueJson(*b.value);
  if (!(a.style == b.style) && VernaloWireframeSerializer::hasWireFields(b.style))
    out["style"] = b.style.json();
  if (newlySet(a.checked, b.checked)) out["checked"] = *b.checked;
  const bool wasDisabled = a.disabled.value_or(false);
  const bool isDisabled = b.disabled.value_or(false);
  if (wasDisabled != isDisabled) out["disabled"] = isDisabled;
  return out;
}

VernaloWireframeDiffOutcome VernaloWireframeDiffer::diff(
    const VernaloNodeAttributes& previous, const VernaloNodeAttributes& current) const {
  if (previous.id != current.id) return VernaloWireframeDiffOutcome::rootReplaced();
  if (previous == current) return VernaloWireframeDiffOutcome::unchanged();

  const FlatList previousList = flattened(previous);
  const FlatList currentList = flattened(current);
  const ById previousById = byId(previousList);
  const ById currentById = byId(currentList);
  const auto currentChildren = childrenByParent(currentList);

  IdSet replaced;
  for (const auto& [id, before] : previousById) {
    if (id == previous.id) continue;
    auto now = currentById.find(id);
    if (now != currentById.end() && needsReplacement(*before, *now->second)) replaced.insert(id);
  }

  IdSet reordered;
  for (const auto& [parent, children] : currentChildren) {
    std::int64_t highest = -1;
    for (const Id child : children) {
      auto before = previousById.find(child);
      if (before == previousById.end() || before->second->parentId != parent ||
          replaced.contains(child))
        continue;
      const auto index = static_cast<std::int64_t>(before->second->siblingIndex);
      if (highest >= index) {
        reordered.insert(child);
      } else {
        highest = index;
      }
    }
  }
  replaced.insert(reordered.begin(), reordered.end());

  IdSet removedSet = replaced;
  for (const auto& [id, entry] : previousById) {
    if (!currentById.contains(id)) removedSet.insert(id);
  }
  IdSet addedSet = replaced;
  for (const auto& [id, entry] : currentById) {
    if (!previousById.contains(id)) addedSet.insert(id);
  }

  VernaloWireframeDiffOutcome outcome;
  outcome.kind = VernaloWireframeDiffOutcome::Kind::mutations;
  for (const auto& entry : previousList) {
    const Id id = entry.node->id;
    if (removedSet.contains(id) && isOutermost(id, previousById, removedSet))
      outcome.removes.push_back({{"id", id}});
  }
  for (const auto& entry : currentList) {
    const Id id = entry.node->id;
    if (!addedSet.contains(id) || !isOutermost(id, currentById, addedSet)) continue;
    json::Json add = json::objectWithCapacity(3);
    add["parentId"] = entry.parentId ? json::Json(*entry.parentId) : json::Json(nullptr);
    if (entry.siblingIndex >= 1 && entry.parentId) {
      add["previousId"] = currentChildren.at(*entry.parentId)[entry.siblingIndex - 1];
    } else {
      add["previousId"] = nullptr;
    }
    add["wireframe"] = serializer_.json(*entry.node);
    outcome.adds.push_back(std::move(add));
  }
  for (const auto& entry : currentList) {
    const Id id = entry.node->id;
    if (replaced.contains(id) || !isOutermost(id, currentById, addedSet)) continue;
    auto before = previousById.find(id);
    if (before == previousById.end()) continue;
    json::Json changed = changedFields(*before->second->node, *entry.node);
    if (changed.empty()) continue;
    json::Json update = json::objectWithCapacity(changed.size() + 1);
    update["id"] = id;
    for (auto& item : changed.items()) update[item.key()] = std::move(item.value());
    outcome.updates.push_back(std::move(update));
  }
  if (outcome.adds.empty() && outcome.removes.empty() && outcome.updates.empty())
    return VernaloWireframeDiffOutcome::unchanged();
  return outcome;
}

}  // namespace vernalo

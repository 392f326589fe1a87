#include "recording/capture/VernaloWireframeDiffer.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>

namespace vernalo {
namespace {

using Id = std::int64_t;
using Index = std::uint32_t;
constexpr Index kNone = std::numeric_limits<Index>::max();

// Which of the two trees an entry or a lookup belongs to.
enum Tree : std::uint8_t { kPrevious = 0, kCurrent = 1 };

struct FlatEntry {
  const VernaloNodeAttributes* node = nullptr;  // with its children; lives in the diffed tree
  std::optional<Id> parentId;                   // none for the root
  std::size_t siblingIndex = 0;
  Index slot = kNone;        // the id table's slot of the node's id
  Index parentSlot = kNone;  // the id table's slot of parentId
};

using FlatList = std::vector<FlatEntry>;

// Every id of both trees, by open addressing: per id the last entry in pre-order of each tree that
// carries it (the entry that stands for the id) and the id's marks. One table for both trees, a
// few flat arrays and no allocation per node: the differ runs on every capture pass.
class IdTable {
 public:
  // Room for `entries` ids at most half full.
  explicit IdTable(std::size_t entries)
      : shift_(64 - std::bit_width(std::bit_ceil(std::max<std::size_t>(2 * entries, 4)) - 1)),
        slots_(std::size_t{1} << (64 - shift_)) {}

  // The id's slot, made when the id is new.
  Index slotOf(Id id) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(id);; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot.used = true;
        slot.id = id;
        return static_cast<Index>(i);
      }
      if (slot.id == id) return static_cast<Index>(i);
    }
  }
  struct Slot {
    Id id = 0;
    Index entry[2] = {kNone, kNone};  // per tree: the entry standing for the id, or kNone
    bool used = false;
    bool replaced = false;   // a new parent or a lost field: removed and added again
    bool reordered = false;  // moved backwards among its siblings: removed and added again
  };
  Slot& operator[](Index slot) { return slots_[slot]; }
  const Slot& operator[](Index slot) const { return slots_[slot]; }
  std::vector<Slot>& slots() { return slots_; }

 private:
  std::size_t hash(Id id) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ULL) >>
                                    shift_);
  }

  int shift_;
  std::vector<Slot> slots_;
};

std::size_t subtreeSize(const VernaloNodeAttributes& node) {
  std::size_t count = 1;
  for (const auto& child : node.children) count += subtreeSize(child);
  return count;
}

void flatten(const VernaloNodeAttributes& node, std::optional<Id> parentId, Index parentSlot,
             std::size_t siblingIndex, Tree tree, IdTable& table, FlatList& out) {
  const Index slot = table.slotOf(node.id);
  table[slot].entry[tree] = static_cast<Index>(out.size());  // a later duplicate takes the id over
  out.push_back({&node, parentId, siblingIndex, slot, parentSlot});
  for (std::size_t i = 0; i < node.children.size(); ++i)
    flatten(node.children[i], node.id, slot, i, tree, table, out);
}

// Removed from the previous tree: replaced, or gone from the current one.
bool isRemoved(const IdTable::Slot& slot) {
  return slot.replaced || slot.reordered || slot.entry[kCurrent] == kNone;
}
// Added to the current tree: replaced, or new in it.
bool isAdded(const IdTable::Slot& slot) {
  return slot.replaced || slot.reordered || slot.entry[kPrevious] == kNone;
}

// True when no ancestor of the entry standing for `slot` in `tree` (the node itself aside) is in
// the set; also for an id absent from the tree. Ancestors are found by id, so with duplicate ids
// the climb can come back to where it was: it then stops after as many steps as the tree has
// entries, answering that no ancestor is in the set (it met none).
template <class InSet>
bool isOutermost(Index slot, Tree tree, const FlatList& list, const IdTable& table, InSet inSet) {
  Index entry = table[slot].entry[tree];
  for (std::size_t steps = 0; entry != kNone && steps < list.size(); ++steps) {
    const Index parent = list[entry].parentSlot;
    if (parent == kNone) return true;
    if (inSet(table[parent])) return false;
    entry = table[parent].entry[tree];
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

// The ids of the current tree's children grouped by parent id, each group in pre-order; with
// duplicate ids the children of every node carrying a parent id share that id's group.
struct ChildGroups {
  std::vector<Index> begin;  // per current entry standing for a parent id: its group's start
  std::vector<Index> count;
  std::vector<Index> slots;  // the id table's slots of the children's ids

  ChildGroups(const FlatList& list, const IdTable& table)
      : begin(list.size(), kNone), count(list.size(), 0) {
    slots.resize(list.empty() ? 0 : list.size() - 1);
    for (const FlatEntry& entry : list) {
      if (entry.parentSlot != kNone) ++count[table[entry.parentSlot].entry[kCurrent]];
    }
    Index next = 0;
    for (Index i = 0; i < list.size(); ++i) {
      if (count[i] == 0) continue;
      begin[i] = next;
      next += count[i];
      count[i] = 0;  // counts again while filling
    }
    for (const FlatEntry& entry : list) {
      if (entry.parentSlot == kNone) continue;
      const Index group = table[entry.parentSlot].entry[kCurrent];
      slots[begin[group] + count[group]++] = entry.slot;
    }
  }
};

}  // namespace

void VernaloWireframeDiffer::appendChangedFields(const VernaloNodeAttributes& a,
                                                 const VernaloNodeAttributes& b, json::Json& out) {
  // Equal frames give equal wire integers: only frames that differ are rounded and compared.
  if (!(a.frame == b.frame)) {
    const auto ga = VernaloWireframeSerializer::geometry(a.frame);
    const auto gb = VernaloWireframeSerializer::geometry(b.frame);
    if (ga.x != gb.x) out["x"] = gb.x;
    if (ga.y != gb.y) out["y"] = gb.y;
    if (ga.width != gb.width) out["width"] = gb.width;
    if (ga.height != gb.height) out["height"] = gb.height;
  }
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
}

json::Json VernaloWireframeDiffer::changedFields(const VernaloNodeAttributes& a,
                                                 const VernaloNodeAttributes& b) const {
  json::Json out = json::Json::object();
  appendChangedFields(a, b, out);
  return out;
}

VernaloWireframeDiffOutcome VernaloWireframeDiffer::diff(
    const VernaloNodeAttributes& previous, const VernaloNodeAttributes& current) const {
  if (previous.id != current.id) return VernaloWireframeDiffOutcome::rootReplaced();
  if (previous == current) return VernaloWireframeDiffOutcome::unchanged();

  const std::size_t previousSize = subtreeSize(previous);
  const std::size_t currentSize = subtreeSize(current);
  IdTable table(previousSize + currentSize);
  FlatList previousList;
  previousList.reserve(previousSize);
  flatten(previous, std::nullopt, kNone, 0, kPrevious, table, previousList);
  FlatList currentList;
  currentList.reserve(currentSize);
  flatten(current, std::nullopt, kNone, 0, kCurrent, table, currentList);
  const ChildGroups currentChildren(currentList, table);

  for (auto& slot : table.slots()) {
    if (!slot.used || slot.id == previous.id) continue;
    const Index before = slot.entry[kPrevious];
    const Index now = slot.entry[kCurrent];
    if (before != kNone && now != kNone && needsReplacement(previousList[before], currentList[now]))
      slot.replaced = true;
  }

  // A child that comes after a sibling it used to precede has moved backwards.
  for (Index parentEntry = 0; parentEntry < currentList.size(); ++parentEntry) {
    if (currentChildren.begin[parentEntry] == kNone) continue;
    const Id parent = currentList[parentEntry].node->id;
    const Index* children = currentChildren.slots.data() + currentChildren.begin[parentEntry];
    std::int64_t highest = -1;
    for (Index i = 0; i < currentChildren.count[parentEntry]; ++i) {
      IdTable::Slot& slot = table[children[i]];
      const Index before = slot.entry[kPrevious];
      if (before == kNone || previousList[before].parentId != parent || slot.replaced) continue;
      const auto index = static_cast<std::int64_t>(previousList[before].siblingIndex);
      if (highest >= index) {
        slot.reordered = true;
      } else {
        highest = index;
      }
    }
  }

  VernaloWireframeDiffOutcome outcome;
  outcome.kind = VernaloWireframeDiffOutcome::Kind::mutations;
  for (const auto& entry : previousList) {
    const Index slot = entry.slot;
    if (isRemoved(table[slot]) && isOutermost(slot, kPrevious, previousList, table, isRemoved))
      outcome.removes.push_back({{"id", entry.node->id}});
  }
  for (const auto& entry : currentList) {
    const Index slot = entry.slot;
    if (!isAdded(table[slot]) || !isOutermost(slot, kCurrent, currentList, table, isAdded))
      continue;
    json::Json add = json::objectWithCapacity(3);
    add["parentId"] = entry.parentId ? json::Json(*entry.parentId) : json::Json(nullptr);
    if (entry.siblingIndex >= 1 && entry.parentId) {
      const Index group = table[entry.parentSlot].entry[kCurrent];
      add["previousId"] =
          table[currentChildren.slots[currentChildren.begin[group] + entry.siblingIndex - 1]].id;
    } else {
      add["previousId"] = nullptr;
    }
    add["wireframe"] = serializer_.json(*entry.node);
    outcome.adds.push_back(std::move(add));
  }
  for (const auto& entry : currentList) {
    const Index slot = entry.slot;
    const IdTable::Slot& marks = table[slot];
    if (marks.replaced || marks.reordered ||
        !isOutermost(slot, kCurrent, currentList, table, isAdded))
      continue;
    if (marks.entry[kPrevious] == kNone) continue;
    json::Json changed;  // stays null, allocating nothing, while no field differs
    appendChangedFields(*previousList[marks.entry[kPrevious]].node, *entry.node, changed);
    if (changed.is_null()) continue;
    json::Json update = json::objectWithCapacity(changed.size() + 1);
    update["id"] = entry.node->id;
    for (auto& item : changed.items()) update[item.key()] = std::move(item.value());
    outcome.updates.push_back(std::move(update));
  }
  if (outcome.adds.empty() && outcome.removes.empty() && outcome.updates.empty())
    return VernaloWireframeDiffOutcome::unchanged();
  return outcome;
}

}  // namespace vernalo

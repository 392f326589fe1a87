/*
 * Connects the event queue to the foreground window, the dropped-event counter and the lane
 * registry through one process-wide slot each. An install fills a slot; each query or report reads
 * the slot's current hook at that moment and runs it on the calling thread, with a neutral result
 * when there is none. Reading the state id from a body uses no slot.
 */
#include <memory>
#include <utility>

#include "core/threading/HookSlot.hpp"
#include "events/seams/DroppedEventsSeam.hpp"
#include "events/seams/ForegroundWindowSeam.hpp"
#include "events/seams/LaneRegistrySeam.hpp"
#include "json/Json.hpp"

namespace vernalo {
namespace {

// The slots are never destroyed: hooks are read from threads that outlive main().
HookSlot<ForegroundWindowSeam::MembershipQuery>& membershipSlot() {
  static auto* const slot = new HookSlot<ForegroundWindowSeam::MembershipQuery>();
  return *slot;
}

HookSlot<DroppedEventsSeam::Recorder>& droppedSlot() {
  static auto* const slot = new HookSlot<DroppedEventsSeam::Recorder>();
  return *slot;
}

HookSlot<LaneRegistrySeam::CurrentLaneId>& laneSlot() {
  static auto* const slot = new HookSlot<LaneRegistrySeam::CurrentLaneId>();
  return *slot;
}

}  // namespace

std::optional<std::string> ForegroundWindowSeam::stateId(std::string_view body) {
  if (body.empty()) return std::nullopt;
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto state = parsed->find("state");
  if (state == parsed->end() || !state->is_object()) return std::nullopt;
  auto id = state->find("id");
  if (id == state->end() || !id->is_string()) return std::nullopt;
  // The text is not checked further: {"state":{"id":""}} gives an empty string, not nothing, while
  // an id of 7 gives nothing.
  return id->get<std::string>();
}

void ForegroundWindowSeam::install(MembershipQuery query) {
  membershipSlot().install(std::move(query));
}

// The answer holds only for this moment, so membership() tests the slot again instead of relying
// on an earlier call here.
bool ForegroundWindowSeam::isInstalled() { return membershipSlot().current() != nullptr; }

ForegroundWindowMembership::Value ForegroundWindowSeam::membership(const std::string& stateId) {
  auto query = membershipSlot().current();
  if (!query) return ForegroundWindowMembership::None{};
  return (*query)(stateId);
}

void DroppedEventsSeam::install(Recorder recorder) { droppedSlot().install(std::move(recorder)); }

void DroppedEventsSeam::record(std::string_view reason, std::int64_t count,
                               std::string_view detail) {
  // Tested before the slot is read, so a recorder sees positive counts only.
  if (count <= 0) return;
  auto recorder = droppedSlot().current();
  if (recorder) (*recorder)(reason, count, detail);
}

void LaneRegistrySeam::install(CurrentLaneId reader) { laneSlot().install(std::move(reader)); }

std::optional<std::string> LaneRegistrySeam::currentLaneId() {
  auto reader = laneSlot().current();
  if (!reader) return std::nullopt;
  // The reader's own empty answer passes through, so callers cannot tell "no reader" from "no lane
  // adopted".
  return (*reader)();
}

}  // namespace vernalo

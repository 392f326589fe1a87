#include <atomic>
#include <memory>
#include <utility>

#include "events/seams/DroppedEventsSeam.hpp"
#include "events/seams/ForegroundWindowSeam.hpp"
#include "events/seams/LaneRegistrySeam.hpp"
#include "json/Json.hpp"

namespace vernalo {
namespace {

// One installed hook, swapped whole so a reader never sees a half-replaced function.
template <class Fn>
class HookSlot {
 public:
  void install(Fn fn) {
    slot_.store(fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr,
                std::memory_order_release);
  }
  std::shared_ptr<const Fn> current() const { return slot_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::shared_ptr<const Fn>> slot_;
};

HookSlot<ForegroundWindowSeam::MembershipQuery>& membershipSlot() {
  static HookSlot<ForegroundWindowSeam::MembershipQuery> slot;
  return slot;
}

HookSlot<DroppedEventsSeam::Recorder>& droppedSlot() {
  static HookSlot<DroppedEventsSeam::Recorder> slot;
  return slot;
}

HookSlot<LaneRegistrySeam::CurrentLaneId>& laneSlot() {
  static HookSlot<LaneRegistrySeam::CurrentLaneId> slot;
  return slot;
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
  return id->get<std::string>();
}

void ForegroundWindowSeam::install(MembershipQuery query) {
  membershipSlot().install(std::move(query));
}

bool ForegroundWindowSeam::isInstalled() { return membershipSlot().current() != nullptr; }

ForegroundWindowMembership::Value ForegroundWindowSeam::membership(const std::string& stateId) {
  auto query = membershipSlot().current();
  if (!query) return ForegroundWindowMembership::None{};
  return (*query)(stateId);
}

void DroppedEventsSeam::install(Recorder recorder) { droppedSlot().install(std::move(recorder)); }

void DroppedEventsSeam::record(std::string_view reason, std::int64_t count,
                               std::string_view detail) {
  if (count <= 0) return;
  auto recorder = droppedSlot().current();
  if (recorder) (*recorder)(reason, count, detail);
}

void LaneRegistrySeam::install(CurrentLaneId reader) { laneSlot().install(std::move(reader)); }

std::optional<std::string> LaneRegistrySeam::currentLaneId() {
  auto reader = laneSlot().current();
  if (!reader) return std::nullopt;
  return (*reader)();
}

}  // namespace vernalo

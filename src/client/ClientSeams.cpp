/*
 * Keeps one process-wide hook slot and forwards each settings note to the hook it holds at that
 * moment.
 */
#include "client/ClientSeams.hpp"

#include "core/threading/HookSlot.hpp"

namespace vernalo {
namespace {

HookSlot<ScreenRecordingConfigSeam::NoteConfig>& noteSlot() {
  // Allocated once and not deleted, so a late note during process exit finds a live slot.
  static auto* slot = new HookSlot<ScreenRecordingConfigSeam::NoteConfig>();
  return *slot;
}

}  // namespace

void ScreenRecordingConfigSeam::install(NoteConfig note) { noteSlot().install(std::move(note)); }

void ScreenRecordingConfigSeam::noteConfigResponseArrived(
    const std::optional<json::Json>& settings, std::optional<std::uint64_t> sentInEpoch) {
  if (auto hook = noteSlot().current()) (*hook)(settings, sentInEpoch);
}

}  // namespace vernalo

#include "client/ClientSeams.hpp"

#include "core/threading/HookSlot.hpp"

namespace vernalo {
namespace {

HookSlot<UploadDrainSeam::Drain>& drainSlot() {
  static auto* slot = new HookSlot<UploadDrainSeam::Drain>();
  return *slot;
}

HookSlot<ScreenRecordingConfigSeam::NoteConfig>& noteSlot() {
  static auto* slot = new HookSlot<ScreenRecordingConfigSeam::NoteConfig>();
  return *slot;
}

}  // namespace

void UploadDrainSeam::install(Drain drain) { drainSlot().install(std::move(drain)); }

void UploadDrainSeam::scheduleJitteredDrain() {
  if (auto hook = drainSlot().current()) (*hook)();
}

void ScreenRecordingConfigSeam::install(NoteConfig note) { noteSlot().install(std::move(note)); }

void ScreenRecordingConfigSeam::noteConfigResponseArrived(
    const std::optional<json::Json>& settings, std::optional<std::uint64_t> sentInEpoch) {
  if (auto hook = noteSlot().current()) (*hook)(settings, sentInEpoch);
}

}  // namespace vernalo

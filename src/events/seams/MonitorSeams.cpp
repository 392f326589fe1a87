/*
 * Holds the hooks for stored crash reports and screen recording in process-wide slots, and runs
 * them on request. An install moves a hook into its slot; a later call takes the slot's current
 * hook and runs it on the calling thread, or falls back to a default when there is none.
 */
#include <memory>
#include <utility>

#include "core/threading/HookSlot.hpp"
#include "events/seams/CrashReportsSeam.hpp"
#include "events/seams/ScreenRecordingSeams.hpp"

namespace vernalo {
namespace {

// Never destroyed: hooks are read from threads that outlive main(). One slot per hook: two hooks
// of the same function type (the crash reporter's and the recording store's "holds" questions) must
// never share one.
template <typename Hook, typename Fn>
HookSlot<Fn>& slotOf() {
  // The slot is made on first use, and C++ runs this initialisation once even when several threads
  // arrive together.
  static auto* const slot = new HookSlot<Fn>();
  return *slot;
}

// Declared only to serve as template arguments: HoldsReports and HoldsRecords are the same
// std::function type, so the tag alone keeps their slots apart.
struct SendStoredReportsHook;
struct HoldsReportsHook;
struct HoldsRecordsHook;
struct LifecycleHook;

}  // namespace

void CrashReportsSeam::installSendStoredReports(SendStoredReports hook) {
  slotOf<SendStoredReportsHook, SendStoredReports>().install(std::move(hook));
}

void CrashReportsSeam::installHoldsReports(HoldsReports hook) {
  slotOf<HoldsReportsHook, HoldsReports>().install(std::move(hook));
}

void CrashReportsSeam::sendStoredReports(const VernaloLane& lane, std::optional<std::uint64_t> stop,
                                         std::function<void()> completion) {
  if (auto hook = slotOf<SendStoredReportsHook, SendStoredReports>().current()) {
    (*hook)(lane, stop, std::move(completion));
  } else if (completion) {
    // Reached only without a hook. An empty completion is skipped because calling an empty
    // std::function throws; an installed hook receives it unchecked.
    completion();
  }
}

bool CrashReportsSeam::holdsReports(const std::string& laneId) {
  auto hook = slotOf<HoldsReportsHook, HoldsReports>().current();
  return hook && (*hook)(laneId);
}

void ScreenRecordingSeams::installHoldsRecords(HoldsRecords hook) {
  slotOf<HoldsRecordsHook, HoldsRecords>().install(std::move(hook));
}

void ScreenRecordingSeams::installLifecycle(
    std::shared_ptr<VernaloScreenRecordingLifecycle> lifecycle) {
  slotOf<LifecycleHook, std::shared_ptr<VernaloScreenRecordingLifecycle>>().install(
      std::move(lifecycle));
}

bool ScreenRecordingSeams::holdsRecords(const std::string& laneId) {
  auto hook = slotOf<HoldsRecordsHook, HoldsRecords>().current();
  return hook && (*hook)(laneId);
}

std::shared_ptr<VernaloScreenRecordingLifecycle> ScreenRecordingSeams::lifecycle() {
  auto slot = slotOf<LifecycleHook, std::shared_ptr<VernaloScreenRecordingLifecycle>>().current();
  // Null comes back both when nothing was installed and when the installed pointer is itself null.
  return slot ? *slot : nullptr;
}

}  // namespace vernalo

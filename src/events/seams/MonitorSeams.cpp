#include <memory>
#include <utility>

#include "core/threading/HookSlot.hpp"
#include "events/seams/CrashReportsSeam.hpp"
#include "events/seams/ScreenRecordingSeams.hpp"

namespace vernalo {
namespace {

// Never destroyed: hooks are read from threads that outlive main().
template <typename Fn>
HookSlot<Fn>& slotOf() {
  static auto* const slot = new HookSlot<Fn>();
  return *slot;
}

}  // namespace

void CrashReportsSeam::installSendStoredReports(SendStoredReports hook) {
  slotOf<SendStoredReports>().install(std::move(hook));
}

void CrashReportsSeam::installHoldsReports(HoldsReports hook) {
  slotOf<HoldsReports>().install(std::move(hook));
}

void CrashReportsSeam::sendStoredReports(const VernaloLane& lane, std::optional<std::uint64_t> stop,
                                         std::function<void()> completion) {
  if (auto hook = slotOf<SendStoredReports>().current()) {
    (*hook)(lane, stop, std::move(completion));
  } else if (completion) {
    completion();
  }
}

bool CrashReportsSeam::holdsReports(const std::string& laneId) {
  auto hook = slotOf<HoldsReports>().current();
  return hook && (*hook)(laneId);
}

void ScreenRecordingSeams::installHoldsRecords(HoldsRecords hook) {
  slotOf<HoldsRecords>().install(std::move(hook));
}

void ScreenRecordingSeams::installLifecycle(
    std::shared_ptr<VernaloScreenRecordingLifecycle> lifecycle) {
  slotOf<std::shared_ptr<VernaloScreenRecordingLifecycle>>().install(std::move(lifecycle));
}

bool ScreenRecordingSeams::holdsRecords(const std::string& laneId) {
  auto hook = slotOf<HoldsRecords>().current();
  return hook && (*hook)(laneId);
}

std::shared_ptr<VernaloScreenRecordingLifecycle> ScreenRecordingSeams::lifecycle() {
  auto slot = slotOf<std::shared_ptr<VernaloScreenRecordingLifecycle>>().current();
  return slot ? *slot : nullptr;
}

}  // namespace vernalo

/*
 * Admits, defers or refuses send requests while a drain pass runs, resets that state when the pass
 * ends, and turns a pass kind into its stored text and back.
 */
#include "recording/upload/VernaloDrainPassGuard.hpp"

namespace vernalo {

VernaloDrainPassGuard::Admission VernaloDrainPassGuard::admitSend(bool sizeTriggered, double now,
                                                                  double deadlineAfter) {
  if (sizeTriggered && sizeTriggeredSendsHeld) return Admission::held;
  if (running && deadline > now) {
    // The first remembered request sets the flag and later ones can only clear it.
    rememberedOnlySizeTriggered =
        remembered ? (rememberedOnlySizeTriggered && sizeTriggered) : sizeTriggered;
    remembered = true;
    return Admission::deferred;
  }
  running = Pass::send;
  // Admitted at 50 with 120 seconds, the pass blocks until 170; a request at exactly 170 is
  // admitted.
  deadline = now + deadlineAfter;
  sizeTriggeredSendsHeld = false;
  return Admission::admit;
}

void VernaloDrainPassGuard::idle() {
  running.reset();
  deadline = 0;
  remembered = false;
  rememberedOnlySizeTriggered = true;
}

const char* rawValue(VernaloDrainPassGuard::Pass pass) {
  switch (pass) {
    case VernaloDrainPassGuard::Pass::send:
      return "send";
    case VernaloDrainPassGuard::Pass::caps:
      return "caps";
  }
  return "send";
}

std::optional<VernaloDrainPassGuard::Pass> drainPassFromRaw(std::string_view raw) {
  if (raw == "send") return VernaloDrainPassGuard::Pass::send;
  if (raw == "caps") return VernaloDrainPassGuard::Pass::caps;
  return std::nullopt;
}

}  // namespace vernalo

#pragma once
// Which pass of one recording drain controller runs and until when it counts as alive, which send
// requests arrived while it ran, and whether size-triggered sends are held back after a failed
// upload.
//
// A plain value without a lock of its own: it is read and changed only under the lock of the
// controller that holds it.

#include <optional>
#include <string_view>

namespace vernalo {

struct VernaloDrainPassGuard {
  // The kind of a pass; raw values "send" and "caps".
  enum class Pass { send, caps };
  // The answer to a send request.
  enum class Admission { admit, held, deferred };

  // The pass now running; none when idle.
  std::optional<Pass> running;
  // Uptime in seconds after which the running pass no longer blocks a new send pass.
  double deadline = 0;
  // At least one send request arrived while a pass was alive and waits to be replayed.
  bool remembered = false;
  // Every waiting send request was size-triggered.
  bool rememberedOnlySizeTriggered = true;
  // Size-triggered send requests are refused until some other send pass is admitted.
  bool sizeTriggeredSendsHeld = false;

  // Decides a send request at uptime `now`; an admitted pass lives `deadlineAfter` seconds (the
  // controllers pass 120). First rule that matches:
  //   - size-triggered while size-triggered sends are held: `held`, nothing changes;
  //   - a pass is running whose deadline is strictly after `now`: the request is remembered
  //     (`rememberedOnlySizeTriggered` stays true only while every remembered request was
  //     size-triggered): `deferred`;
  //   - otherwise a send pass runs from now, until now + deadlineAfter, and the hold on
  //     size-triggered sends ends: `admit`. What was remembered stays.
  // A caps pass is never admitted here: the controller sets `running` and `deadline` itself.
  Admission admitSend(bool sizeTriggered, double now, double deadlineAfter);

  // Back to idle: nothing runs, deadline 0, nothing remembered. The hold on size-triggered sends
  // stays; only an admitted send pass ends it.
  void idle();

  bool operator==(const VernaloDrainPassGuard&) const = default;
};

// "send" or "caps".
const char* rawValue(VernaloDrainPassGuard::Pass pass);
// The pass whose raw value is `raw` exactly; none for any other text.
std::optional<VernaloDrainPassGuard::Pass> drainPassFromRaw(std::string_view raw);

}  // namespace vernalo

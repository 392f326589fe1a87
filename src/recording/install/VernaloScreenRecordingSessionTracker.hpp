#pragma once
// Follows the host SDK's session id for one install, so the record store stamps every record with
// it and learns when the records that waited for it may be released.
//
// The id may not be known when recording starts: an id stored by an earlier run ("inherited") may
// or may not still hold, and the host may open a foreground window in which it waits for a fresh
// answer. The tracker answers the stamp of a record now (the id and whether it is only inherited)
// and calls back when the host session becomes known:
//   onFirstWrite         the host's first write of this run, or the window's answer: the store
//                        releases its waiting records (calling thread);
//   onReleaseKeepingIds  the window closed unanswered: records are released with the ids they were
//                        stamped with (calling thread);
//   onResolve            the host session became known (main thread);
//   onHostRotation       the host moved to another id (main thread).
//
// Threads: any. `stateLock_` guards every field below it; callbacks are called with it released.
// Callbacks are set once, before the tracker is shared; main-thread deliveries hold the tracker
// weakly (own it through a shared_ptr).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "recording/store/VernaloScreenRecordingRecordStore.hpp"

namespace vernalo {

class VernaloScreenRecordingSessionTracker
    : public std::enable_shared_from_this<VernaloScreenRecordingSessionTracker> {
 public:
  struct Callbacks {
    std::function<void(const std::string& id)> onResolve;
    std::function<void()> onFirstWrite;
    std::function<void()> onReleaseKeepingIds;
    std::function<void(const std::string& oldId, const std::string& newId)> onHostRotation;
  };

  // None is kept as the empty string.
  explicit VernaloScreenRecordingSessionTracker(std::optional<std::string> inheritedHostSessionId,
                                                Callbacks callbacks = {});
  VernaloScreenRecordingSessionTracker(const VernaloScreenRecordingSessionTracker&) = delete;
  VernaloScreenRecordingSessionTracker& operator=(const VernaloScreenRecordingSessionTracker&) =
      delete;

  // Before the tracker is shared only.
  void setCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

  // The host session to stamp on a record now: the resolved id, else the inherited one; inherited
  // while a window is open, while the id is empty, and while the inherited id was not accepted.
  VernaloHostSessionStamp hostSessionStamp() const;
  // The host stored `id`. Absent or empty: nothing. The first write of the run resolves (and calls
  // onFirstWrite) unless a window is open, whose answer then resolves; a different later id is a
  // rotation.
  void hostWroteSessionId(const std::optional<std::string>& id);
  // The foreground window received `id`. Empty: nothing. Resolves; calls back only when the
  // window was open.
  void answerForegroundWindow(const std::string& id);
  // The foreground window closed without an answer: the resolved id, else the inherited one,
  // becomes this run's; waiting records are released with their stamped ids.
  void closeForegroundWindowUnanswered();
  // A foreground window of the host opened: records are stamped inherited until it settles.
  void openForegroundWindow();
  // The host erased its data: nothing resolved, no inherited id. An open window stays open.
  void clearHostSession();

  // Read-outs (tests, diagnostics).
  bool windowOpen() const;
  std::optional<std::string> resolved() const;

 private:
  // Runs `deliver` on the main thread (at once when already there), if the tracker still lives.
  void onMain(std::function<void(VernaloScreenRecordingSessionTracker&)> deliver);

  Callbacks callbacks_;
  mutable std::mutex stateLock_;
  std::string inheritedHostSessionId_;
  std::optional<std::string> resolved_;
  bool windowOpen_ = false;
  bool inheritedReleased_ = false;
};

}  // namespace vernalo

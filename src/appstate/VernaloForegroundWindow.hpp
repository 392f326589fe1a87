#pragma once
// The foreground window: binds what is recorded between a foreground (or an app start) and the
// answer of its session request to that answer.
//
// Each foreground period is a numbered window. States built while a window is open are its members
// (stamp). When the window closes (close) it tells the event queue, screen recording and the parked
// direct sends whether it was answered and with which session id, so queued records and waiting
// sends take the answered id, or keep the id they were stamped with. Direct sends whose state
// belongs to the open window may be parked until it closes, at most 25 s; then they go to their
// lane's event queue instead.
//
// Threads: every operation may be called from any thread. The window's state is guarded by one
// lock; the callbacks (settleQueue, onOpened, onAnswered, onClosedUnanswered) run after the lock is
// released, on the calling thread. Time-outs, `keep` and `resume` of parked sends run on the serial
// queue "qx.vernalo.foreground-window" (utility). stamp() reads the stored session id while holding
// the lock (the key-value store serialises its own access). Lock order: the event queue's executor
// may ask membership() while it holds its queue; the window never calls the queue under its lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "events/storage/ForegroundWindowMembership.hpp"
#include "platform/dispatch/DispatchWorkItem.hpp"
#include "platform/foundation/NotificationCenter.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
}

class VernaloForegroundWindow : public std::enable_shared_from_this<VernaloForegroundWindow> {
 public:
  static constexpr const char* kQueueLabel = "qx.vernalo.foreground-window";
  static constexpr const char* kWillEnterForegroundNotification =
      "UIApplicationWillEnterForegroundNotification";
  static constexpr const char* kDidEnterBackgroundNotification =
      "UIApplicationDidEnterBackgroundNotification";
  // How long a parked direct send waits for its window's answer.
  static constexpr std::chrono::seconds kParkingBound{25};

  // Where a stamped state id's window stands: Open (still open), Answered (the last closed window,
  // closed with a session id), Unanswered (the last closed window, closed without one), None.
  using Membership = ForegroundWindowMembership::Value;
  // Send now / hand to the lane's event queue instead. Exactly one of the two is called, once.
  using ParkedCallback = std::move_only_function<void()>;

  struct Callbacks {
    // Whether the app has asked for a start (from an app start until the next stop).
    std::function<bool()> sdkIsStarted;
    // Tells the event queue how window `number` ended (answered session id and lane, or none).
    std::function<void(std::uint64_t number, const std::optional<std::string>& sessionId,
                       const std::optional<std::string>& lane)>
        settleQueue;
    // Screen recording's session tracker: a window opened / closed answered / closed unanswered.
    std::function<void()> onOpened;
    std::function<void(const std::string& sessionId)> onAnswered;
    std::function<void()> onClosedUnanswered;
  };

  // The process's window is made by the composition root (VernaloSdk): its start question is the
  // session gate's, it settles the process's event queue, and the root installs its membership
  // query as the event queue's and binds screen recording's hooks.
  //
  // A window observing the two app-state notifications of `center` (the observations hold it
  // weakly: once it is gone they do nothing). Empty callbacks are skipped (sdkIsStarted then
  // answers false).
  static std::shared_ptr<VernaloForegroundWindow> create(
      Callbacks callbacks,
      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
  ~VernaloForegroundWindow();
  VernaloForegroundWindow(const VernaloForegroundWindow&) = delete;
  VernaloForegroundWindow& operator=(const VernaloForegroundWindow&) = delete;

  // Makes `hooks`' onOpened, onAnswered and onClosedUnanswered (its other members are ignored)
  // screen recording's tracker hooks in place of those the window was made with: the process's
  // recording, bound once by the composition root. Any thread.
  void bindRecordingHooks(Callbacks hooks);

  // This window's membership as the event queue asks it (BatchEventStorage::Neighbours). The
  // query holds the window weakly: once it is gone every id answers None. Any thread.
  ForegroundWindowMembership::Query membershipQuery();

  // Clears "in background"; unless a window is open, opens window `windows` + 1, logs (level 1) and
  // calls onOpened. A second open() while one is open changes nothing else and logs nothing.
  void open();

  // Makes the state a member of the open window (when one is open) and answers, under the same
  // lock hold, the stored session id ("" when none): a state is either stamped into a window that
  // has not closed yet or carries the id stored after the close.
  std::string stamp(const std::string& stateId);

  // Where the state's window stands (takes and releases the lock).
  Membership membership(const std::string& stateId) const;
  // Whether membership() could answer Answered for any state id: the last closed window was
  // answered and members are recorded. When false, a caller need not read a body's state id to
  // learn that it takes no answered session id. Takes and releases the lock.
  bool mayAnswerMembers() const;

  // Parks a direct send whose body's state belongs to the open window: answers true, and later
  // calls `resume` at the close (in parking order, after the close's callbacks) or, when the window
  // is still open after 25 s, logs and calls `keep`. A body without a state id, or whose state is
  // not in the open window, is not parked: false, and neither callback is ever called.
  bool park(const std::optional<std::string>& payload, ParkedCallback resume, ParkedCallback keep);

  // Closes the open window (nothing at all when none is open): records the outcome (an answer, even
  // an empty one, counts as answered), forgets members of earlier windows, tells the event queue,
  // logs (level 1), tells screen recording, then resumes every parked send on the window's queue.
  void close(const std::optional<std::string>& answer, const std::optional<std::string>& lane);

  // The "id" string of the body's "state" object; none for no body, not JSON, another shape or a
  // non-string id.
  static std::optional<std::string> stateId(const std::optional<std::string>& body);

  // Notification handlers. Foreground: open() when the app has asked for a start. Background: notes
  // it (a later state may reopen, see reopenIfReturned) and closes the open window unanswered. The
  // upload coordinator's background handler calls appDidEnterBackground() too; whichever runs
  // second finds no window open.
  void appWillEnterForeground();
  void appDidEnterBackground();

  // The state builder's reopening rule, for a state that joins the window: when the app is not in
  // the background, the window noted a background and none is open since, and the app has asked
  // for a start, open() (before the state is stamped). Turns a return to the foreground that the
  // notification did not turn into a window into one.
  void reopenIfReturned(bool appIsInBackground);

  // Window count so far (the last window's number) and the open window; for diagnostics and tests.
  std::uint64_t windows() const;
  std::optional<std::uint64_t> openWindow() const;

 private:
  struct Outcome {
    std::uint64_t number = 0;
    std::optional<std::string> sessionId;
    std::optional<std::string> lane;
  };
  struct ParkedSend {
    std::uint64_t id = 0;
    ParkedCallback resume;
    ParkedCallback keep;
    std::shared_ptr<platform::DispatchWorkItem> timeout;
  };

  explicit VernaloForegroundWindow(Callbacks callbacks);
  void observe(platform::NotificationCenter& center);
  Membership membershipLocked(const std::string& stateId) const;
  void keepIfStillParked(std::uint64_t id);
  bool sdkIsStarted() const;
  // The tracker hooks in force: the bound ones, else those the window was made with.
  Callbacks recordingHooks() const;

  const Callbacks callbacks_;
  const std::shared_ptr<platform::DispatchQueue> deliveryQueue_;

  // A leaf lock, never held with lock_: the recording hooks in force (bindRecordingHooks), read
  // under it and called outside it.
  mutable std::mutex hooksLock_;
  std::optional<Callbacks> boundRecordingHooks_;

  mutable std::mutex lock_;
  std::uint64_t windows_ = 0;
  std::optional<std::uint64_t> openWindow_;
  std::optional<Outcome> lastClosed_;
  bool inBackground_ = false;
  std::map<std::string, std::uint64_t> members_;
  std::vector<ParkedSend> parked_;
  std::uint64_t parkedSends_ = 0;
};

}  // namespace vernalo

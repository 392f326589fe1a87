#pragma once
// Notices that the app now shows another screen, so a forced new-screen pass is taken at the right
// moment: not while a navigation transition still runs, not before a dismissed overlay has left
// the window, and again when an interactive transition is cancelled and the old screen stays.
// It reads the key window's top controller when asked (bookRead()), compares it with what it last
// recorded for that window and reports:
//   onNavigation      the top screen is now this controller;
//   onScreenAppeared  a new screen appeared and settled (its unqualified class name);
//   onOverlaySettled  a presented controller was dismissed and has left the screen.
// It never polls.
//
// Threads: main only, no locks. Deferred work (booked reads, raises, transition completions,
// settle signals) holds the observer weakly and is stamped with `generation`, which every start()
// and stop() raise, so work of an earlier observing period does nothing. Windows, controllers and
// coordinators are held weakly and compared by identity.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/TransitionCoordinator.hpp"
#include "platform/ui/ViewController.hpp"
#include "platform/ui/Window.hpp"
#include "recording/control/VernaloOverlayDisplaySignal.hpp"

namespace vernalo {

class VernaloScreenChangeObserver
    : public std::enable_shared_from_this<VernaloScreenChangeObserver> {
 public:
  // The key window's resolved top screen.
  struct Resolution {
    std::shared_ptr<platform::Window> window;
    std::shared_ptr<platform::ViewController> top;
    // From the window's root down to the parent of `top`.
    std::vector<std::shared_ptr<platform::ViewController>> path;
    // `top` has not drawn its content yet.
    bool topAwaitsContent = false;
  };
  using Resolve = std::function<std::optional<Resolution>()>;
  using OnNavigation = std::function<void(platform::ViewController& controller)>;
  using OnScreenAppeared = std::function<void(const std::string& href)>;
  using OnOverlaySettled = std::function<void()>;

  static std::shared_ptr<VernaloScreenChangeObserver> create(Resolve resolve,
                                                             OnNavigation onNavigation,
                                                             OnScreenAppeared onScreenAppeared,
                                                             OnOverlaySettled onOverlaySettled);
  VernaloScreenChangeObserver(const VernaloScreenChangeObserver&) = delete;
  VernaloScreenChangeObserver& operator=(const VernaloScreenChangeObserver&) = delete;

  // Begins observing and records the current screen as the baseline, reporting nothing (a screen
  // not rendered yet is not recorded). Already observing: nothing. Main thread.
  void start();
  // Ends observing and forgets everything recorded or booked. Main thread.
  void stop();
  // Books one read for the next main-queue turn. Callers book only while observing() and no read
  // is pending. Main thread.
  void bookRead();
  // A controller appeared; renews its screen when it stays after a cancelled transition no read
  // saw. Main thread.
  void noteViewDidAppear(platform::ViewController& controller);

  bool observing() const { return observing_; }
  bool readPending() const { return readPending_; }

 private:
  using Controller = platform::ViewController;
  using Coordinator = platform::TransitionCoordinator;

  struct Seen {
    std::weak_ptr<Controller> top;
    std::vector<std::weak_ptr<Controller>> presented;
  };
  struct Waiting {
    std::weak_ptr<Coordinator> coordinator;
    std::string href;
  };

  VernaloScreenChangeObserver(Resolve resolve, OnNavigation onNavigation,
                              OnScreenAppeared onScreenAppeared, OnOverlaySettled onOverlaySettled);

  void read();
  void handleChange(const Seen* old, const Resolution& r);
  void settle(const std::shared_ptr<platform::Window>& window,
              const std::weak_ptr<Controller>& departed);
  void cancelSettle();
  bool watch(const std::shared_ptr<Coordinator>& coordinator);
  void transitionEnded(const std::weak_ptr<Coordinator>& weakCoordinator,
                       const Coordinator& context);
  void raiseOnNextTurn(std::string href);
  void renewAfterCancel(const std::shared_ptr<Coordinator>& coordinator,
                        const std::shared_ptr<Controller>& from,
                        const std::shared_ptr<Controller>& to);

  Seen* seenFor(const platform::Window& window);
  void record(const Resolution& r);
  static std::vector<std::shared_ptr<Controller>> chain(const Resolution& r);
  static std::vector<std::shared_ptr<Controller>> presentedControllers(const Resolution& r);
  static std::shared_ptr<Coordinator> liveTransition(const Resolution& r);
  static bool heads(const Coordinator& coordinator, const Resolution& r);
  static bool holds(const std::vector<std::weak_ptr<Coordinator>>& table, const Coordinator* c);
  bool isCurrent(std::uint64_t generation) const { return observing_ && generation_ == generation; }

  Resolve resolve_;
  OnNavigation onNavigation_;
  OnScreenAppeared onScreenAppeared_;
  OnOverlaySettled onOverlaySettled_;
  bool observing_ = false;
  std::uint64_t generation_ = 0;
  bool readPending_ = false;
  // Weak-keyed: entries of windows that went away are dropped on the next lookup.
  std::vector<std::pair<std::weak_ptr<platform::Window>, Seen>> seen_;
  std::vector<std::weak_ptr<Coordinator>> watched_;
  std::vector<Waiting> waiting_;
  std::vector<std::weak_ptr<Coordinator>> renewed_;
  std::shared_ptr<VernaloOverlayDisplaySignal> settleSignal_;
};

}  // namespace vernalo

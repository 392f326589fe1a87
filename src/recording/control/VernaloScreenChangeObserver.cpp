/*
 * Turns each booked read of the top screen into at most one navigation report, followed by either
 * a delayed appearance report or a wait for a dismissed overlay to leave. A read compares the
 * resolved top with the entry kept for its window; a difference replaces the entry first and then
 * calls out. Running transitions are watched as well, and their end raises or renews the screen
 * and books another read. Callbacks may stop the observer, so code that goes on after one checks
 * isCurrent() first.
 */
#include "recording/control/VernaloScreenChangeObserver.hpp"

#include <algorithm>
#include <utility>

#include "core/log/SdkLogger.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"

namespace vernalo {

namespace {

// An expired entry never matches, even if a new object now has the old address, and neither does a
// null `object`.
template <class T>
bool sameObject(const std::weak_ptr<T>& weak, const T* object) {
  auto held = weak.lock();
  return held && held.get() == object;
}

}  // namespace

// Deferred work relies on weak_from_this(), which is empty unless a shared_ptr owns the observer,
// so this is the only way to make one. The private constructor rules out make_shared.
std::shared_ptr<VernaloScreenChangeObserver> VernaloScreenChangeObserver::create(
    Resolve resolve, OnNavigation onNavigation, OnScreenAppeared onScreenAppeared,
    OnOverlaySettled onOverlaySettled) {
  return std::shared_ptr<VernaloScreenChangeObserver>(
      new VernaloScreenChangeObserver(std::move(resolve), std::move(onNavigation),
                                      std::move(onScreenAppeared), std::move(onOverlaySettled)));
}

VernaloScreenChangeObserver::VernaloScreenChangeObserver(Resolve resolve, OnNavigation onNavigation,
                                                         OnScreenAppeared onScreenAppeared,
                                                         OnOverlaySettled onOverlaySettled)
    : resolve_(std::move(resolve)),
      onNavigation_(std::move(onNavigation)),
      onScreenAppeared_(std::move(onScreenAppeared)),
      onOverlaySettled_(std::move(onOverlaySettled)) {}

void VernaloScreenChangeObserver::start() {
  if (observing_) return;
  observing_ = true;
  generation_ += 1;
  const auto r = resolve_();
  if (!r) return;
  // A screen that has not been rendered yet is not a baseline: the first read reports it.
  const auto view = r->top->viewIfLoaded();
  // The layer has no presentation copy until it has been drawn once. Leaving the window without an
  // entry makes the first read treat its screen as new.
  if (!view || view->window() != r->window || !view->layer()->presentation()) return;
  record(*r);
}

void VernaloScreenChangeObserver::stop() {
  if (!observing_) return;
  observing_ = false;
  // Raising the generation here disarms what is already queued; a later start() raises it again,
  // so old work cannot match the new period either.
  generation_ += 1;
  readPending_ = false;
  waiting_.clear();
  watched_.clear();
  renewed_.clear();
  seen_.clear();
  cancelSettle();
}

void VernaloScreenChangeObserver::bookRead() {
  readPending_ = true;
  platform::DispatchQueue::main().async([weak = weak_from_this(), generation = generation_] {
    auto self = weak.lock();
    // A stale read leaves readPending_ alone: stop() has cleared it, and by now it may belong to a
    // read booked after a restart.
    if (!self || self->generation_ != generation) return;
    self->readPending_ = false;
    self->read();
  });
}

// The pointer goes into seen_, so it is good only until the next lookup or record(), either of
// which can move or erase entries.
VernaloScreenChangeObserver::Seen* VernaloScreenChangeObserver::seenFor(
    const platform::Window& window) {
  std::erase_if(seen_, [](const auto& entry) { return entry.first.expired(); });
  for (auto& [key, seen] : seen_) {
    if (sameObject(key, &window)) return &seen;
  }
  return nullptr;
}

void VernaloScreenChangeObserver::record(const Resolution& r) {
  Seen seen{r.top, {}};
  for (const auto& presented : presentedControllers(r)) seen.presented.emplace_back(presented);
  if (auto* existing = seenFor(*r.window)) {
    *existing = std::move(seen);
  } else {
    seen_.emplace_back(r.window, std::move(seen));
  }
}

std::vector<std::shared_ptr<platform::ViewController>> VernaloScreenChangeObserver::chain(
    const Resolution& r) {
  auto out = r.path;
  out.push_back(r.top);
  return out;
}

// A link counts as presented when the link before it presents it; plain children do not. For a
// root that presents A, with B a child of A, the chain is root, A, B and the result is A alone.
// The order runs from the lowest overlay to the highest.
std::vector<std::shared_ptr<platform::ViewController>>
VernaloScreenChangeObserver::presentedControllers(const Resolution& r) {
  const auto links = chain(r);
  std::vector<std::shared_ptr<Controller>> out;
  for (std::size_t i = 1; i < links.size(); ++i) {
    if (links[i - 1]->presentedViewController() == links[i]) out.push_back(links[i]);
  }
  return out;
}

std::shared_ptr<platform::TransitionCoordinator> VernaloScreenChangeObserver::liveTransition(
    const Resolution& r) {
  auto animated = [](const std::shared_ptr<Controller>& controller) {
    auto coordinator = controller ? controller->transitionCoordinator() : nullptr;
    return coordinator && coordinator->isAnimated() ? coordinator : nullptr;
  };
  // The nearest controller wins: the top is asked first, then its ancestors from the parent up to
  // the root.
  if (auto found = animated(r.top)) return found;
  for (auto it = r.path.rbegin(); it != r.path.rend(); ++it) {
    if (auto found = animated(*it)) return found;
  }
  return nullptr;
}

// True when the transition leads to the top screen or to one of its containers. A transition
// towards something outside the chain must not delay the report of this screen.
bool VernaloScreenChangeObserver::heads(const Coordinator& coordinator, const Resolution& r) {
  const auto to = coordinator.viewController(Coordinator::kToViewControllerKey);
  if (!to) return false;
  return to == r.top || std::ranges::find(r.path, to) != r.path.end();
}

bool VernaloScreenChangeObserver::holds(const std::vector<std::weak_ptr<Coordinator>>& table,
                                        const Coordinator* coordinator) {
  return std::ranges::any_of(table,
                             [&](const auto& weak) { return sameObject(weak, coordinator); });
}

void VernaloScreenChangeObserver::read() {
  if (!observing_) return;
  const auto r = resolve_();
  if (!r) return;
  const Seen* old = seenFor(*r->window);
  // A top that still awaits content is handled as unchanged and is not recorded, so a later read
  // can still report it.
  const bool unchanged = (old && old->top.lock() == r->top) || r->topAwaitsContent;
  if (!unchanged) {
    // A copy: handleChange replaces the entry.
    std::optional<Seen> previous;
    if (old) previous = *old;
    handleChange(previous ? &*previous : nullptr, *r);
  }
  if (!isCurrent(generation_)) return;
  // Watched even when the screen is unchanged, because an interactive transition may yet be
  // cancelled and its end has to lead to another read.
  if (auto coordinator = liveTransition(*r)) watch(coordinator);
}

void VernaloScreenChangeObserver::handleChange(const Seen* old, const Resolution& r) {
  // Recorded before any callback, so a read that follows compares with this screen and does not
  // report it twice.
  record(r);
  cancelSettle();
  const auto generation = generation_;
  if (onNavigation_) onNavigation_(*r.top);
  if (!isCurrent(generation)) return;

  const auto presented = presentedControllers(r);
  // Fewer presented controllers than before means a dismissal. With A and B before and only A now,
  // index 1 picks B; with none left, index 0 picks A, the lowest one dismissed. The screen
  // underneath gets no appearance report, only the settled one.
  if (old && presented.size() < old->presented.size()) {
    // A dismissal: report the screen underneath once the departed controller has left.
    settle(r.window, old->presented[presented.size()]);
    return;
  }
  std::string href = r.top->className();
  // The order of the tests matters: watch() registers a completion, so it runs only for a
  // transition that leads here. If it is refused, no completion would release a waiting entry, and
  // the screen is raised on the next turn instead.
  if (auto coordinator = liveTransition(r);
      coordinator && heads(*coordinator, r) && watch(coordinator)) {
    lr.verbose([&] {
      return "Forced new_screen pass for " + href + " waits for the transition to it to settle (" +
             shortestText(coordinator->transitionDuration()) + "s)";
    });
    waiting_.push_back({coordinator, std::move(href)});
    return;
  }
  raiseOnNextTurn(std::move(href));
}

void VernaloScreenChangeObserver::raiseOnNextTurn(std::string href) {
  platform::DispatchQueue::main().async(
      [weak = weak_from_this(), generation = generation_, href = std::move(href)] {
        auto self = weak.lock();
        if (self && self->isCurrent(generation) && self->onScreenAppeared_) {
          self->onScreenAppeared_(href);
        }
      });
}

// True means that a completion is registered for this coordinator, now or earlier, so each one
// gets a single completion per observing period. The completion holds it weakly and does not
// prolong its life.
bool VernaloScreenChangeObserver::watch(const std::shared_ptr<Coordinator>& coordinator) {
  if (holds(watched_, coordinator.get())) return true;
  const bool accepted = coordinator->animateAlongside(
      {}, [weak = weak_from_this(), generation = generation_,
           weakCoordinator = std::weak_ptr<Coordinator>(coordinator)](const Coordinator& context) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) return;
        self->transitionEnded(weakCoordinator, context);
      });
  if (!accepted) return false;
  watched_.emplace_back(coordinator);
  return true;
}

void VernaloScreenChangeObserver::transitionEnded(const std::weak_ptr<Coordinator>& weakCoordinator,
                                                  const Coordinator& context) {
  std::vector<std::string> raised;
  // Entries waiting on this transition are taken out whether it finished or was cancelled; after a
  // cancel their names are dropped, since those screens did not stay.
  std::erase_if(waiting_, [&](const Waiting& entry) {
    if (!sameObject(entry.coordinator, &context)) return false;
    raised.push_back(entry.href);
    return true;
  });
  const auto generation = generation_;
  if (context.isCancelled()) {
    renewAfterCancel(weakCoordinator.lock(),
                     context.viewController(Coordinator::kFromViewControllerKey),
                     context.viewController(Coordinator::kToViewControllerKey));
  } else {
    for (auto& href : raised) raiseOnNextTurn(std::move(href));
  }
  // The hierarchy may have changed during the transition, so it is read once more, unless a
  // callback ended this period or a read is already booked.
  if (isCurrent(generation) && !readPending_) bookRead();
}

void VernaloScreenChangeObserver::renewAfterCancel(const std::shared_ptr<Coordinator>& coordinator,
                                                   const std::shared_ptr<Controller>& from,
                                                   const std::shared_ptr<Controller>& to) {
  if (!from) return;
  const auto r = resolve_();
  if (!r) return;
  const Seen* seen = seenFor(*r->window);
  // If the top differs from the recorded one, the next read reports it as a change, and a renewal
  // here would report it twice.
  if (!seen || seen->top.lock() != r->top) return;
  const auto links = chain(*r);
  const auto fromAt = std::ranges::find(links, from);
  if (fromAt == links.end()) return;
  // A destination still below `from` means that it is still shown. For a chain P, S, a cancelled
  // dismissal of S has S as `from` and P before it, so S is renewed; a cancelled presentation from
  // P to S finds S after P and renews nothing.
  if (to && std::find(fromAt + 1, links.end(), to) != links.end()) return;
  if (coordinator) {
    if (holds(renewed_, coordinator.get())) return;
    renewed_.emplace_back(coordinator);
  }
  const auto generation = generation_;
  if (onNavigation_) onNavigation_(*from);
  if (isCurrent(generation)) raiseOnNextTurn(from->className());
}

void VernaloScreenChangeObserver::noteViewDidAppear(platform::ViewController& controller) {
  if (!observing_) return;
  const auto coordinator = controller.transitionCoordinator();
  if (!coordinator || !coordinator->isCancelled()) return;
  // A watched transition is renewed by its own completion, and a renewed one has had its turn;
  // both are skipped to keep it to one renewal per cancel.
  if (holds(watched_, coordinator.get()) || holds(renewed_, coordinator.get())) return;
  const auto r = resolve_();
  if (!r || r->top.get() != &controller) return;
  const Seen* seen = seenFor(*r->window);
  if (!seen || seen->top.lock().get() != &controller) return;
  renewed_.emplace_back(coordinator);
  lr.verbose([&] {
    return "Forced new_screen pass for " + controller.className() +
           ": renewed after a cancel no read saw";
  });
  const auto generation = generation_;
  if (onNavigation_) onNavigation_(controller);
  if (isCurrent(generation)) raiseOnNextTurn(controller.className());
}

// Reports only if the same window is still the resolved one and the departed controller is gone,
// or is out of any window and no longer presented.
void VernaloScreenChangeObserver::settle(const std::shared_ptr<platform::Window>& window,
                                         const std::weak_ptr<Controller>& departed) {
  settleSignal_ = VernaloOverlayDisplaySignal::make(
      [weak = weak_from_this(), generation = generation_,
       weakWindow = std::weak_ptr<platform::Window>(window), departed] {
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) return;
        auto window = weakWindow.lock();
        if (!window) return;
        const auto r = self->resolve_();
        if (!r || r->window != window) return;
        // Not finished by the second frame: not reported (the check is not repeated).
        if (auto gone = departed.lock()) {
          auto view = gone->viewIfLoaded();
          if ((view && view->window()) || gone->presentingViewController()) return;
        }
        self->settleSignal_.reset();
        if (self->onOverlaySettled_) self->onOverlaySettled_();
      });
}

// Run for each newly found screen and by stop(), so a dismissal overtaken by another change is not
// reported as settled.
void VernaloScreenChangeObserver::cancelSettle() {
  if (settleSignal_) settleSignal_->invalidate();
  settleSignal_.reset();
}

}  // namespace vernalo

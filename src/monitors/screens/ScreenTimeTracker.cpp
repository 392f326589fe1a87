/*
 * Measures how long a screen is visible while the app is active and logs one screen-time event
 * when it ends. Appear and disappear calls and four application notifications are all routed
 * through onMain, so the current screen, its start time and its total change on the main thread
 * only. startTime_ is set only while an interval runs; pause() moves that interval into
 * totalDuration_, and logAndClearCurrent() reports the sum and empties the state. Creation also
 * reports a complete record left in the defaults.
 */
#include "monitors/screens/ScreenTimeTracker.hpp"

#include <atomic>
#include <utility>

#include <vernalo/catalogue/ScreenEvents.hpp>

#include "core/log/SdkLogger.hpp"
#include "monitors/screens/OnMainThread.hpp"
#include "monitors/screens/ScreenTracker.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/ui/Application.hpp"

namespace vernalo {
namespace {

// The stored record's three values, when all are there with their types.
struct StoredScreenTime {
  std::string screenClass;
  std::string screenName;
  double totalDuration = 0;
};

std::optional<StoredScreenTime> readRecord(const platform::PropertyValue& value) {
  // A value that is not a dictionary, a missing key and a value of another type all give none, so
  // a caller never sees a partly filled record.
  const auto* record = value.get<platform::PropertyDictionary>();
  if (!record) return std::nullopt;
  const auto field = [record](const char* key) -> const platform::PropertyValue* {
    auto found = record->find(key);
    return found == record->end() ? nullptr : &found->second;
  };
  const auto* screenClass = field("screenClass");
  const auto* screenName = field("screenName");
  const auto* total = field("totalDuration");
  if (!screenClass || !screenName || !total) return std::nullopt;
  const auto* classText = screenClass->get<std::string>();
  const auto* nameText = screenName->get<std::string>();
  const auto* seconds = total->get<double>();
  if (!classText || !nameText || !seconds) return std::nullopt;
  return StoredScreenTime{*classText, *nameText, *seconds};
}

}  // namespace

std::shared_ptr<ScreenTimeTracker> ScreenTimeTracker::create(ScreenEventSink& sink) {
  return create(sink, Environment{});
}

std::shared_ptr<ScreenTimeTracker> ScreenTimeTracker::create(ScreenEventSink& sink,
                                                             Environment environment) {
  // Two steps are needed: addObservers calls weak_from_this(), which yields an empty pointer until
  // a shared_ptr owns the tracker.
  auto tracker =
      std::shared_ptr<ScreenTimeTracker>(new ScreenTimeTracker(sink, std::move(environment)));
  tracker->addObservers();
  tracker->checkPendingScreenTime();
  return tracker;
}

ScreenTimeTracker::ScreenTimeTracker(ScreenEventSink& sink, Environment environment)
    : sink_(sink), environment_(std::move(environment)) {
  // Members left empty in the environment get the process-wide ones, so center and defaults are
  // used below without a check.
  if (!environment_.center) environment_.center = &platform::NotificationCenter::defaultCenter();
  if (!environment_.defaults) environment_.defaults = platform::UserDefaults::standard();
  if (!environment_.topScreen) environment_.topScreen = &ScreenTracker::topScreen;
}

ScreenTimeTracker::~ScreenTimeTracker() {
  // The notification center would otherwise keep the handlers after the tracker is gone.
  for (const auto& token : observers_) environment_.center->removeObserver(token);
}

void ScreenTimeTracker::addObservers() {
  using App = platform::Application;
  // Weak: a tracker of one's own may be gone when a late notification arrives.
  std::weak_ptr<ScreenTimeTracker> weak = weak_from_this();
  const auto observe = [&](const char* name, void (ScreenTimeTracker::*handler)()) {
    // Locking the weak pointer also keeps the tracker alive until the handler returns.
    observers_.push_back(
        environment_.center->addObserver(name, [weak, handler](const platform::Notification&) {
          if (auto self = weak.lock()) ((*self).*handler)();
        }));
  };
  observe(App::kWillResignActiveNotification, &ScreenTimeTracker::appWillResignActive);
  observe(App::kDidBecomeActiveNotification, &ScreenTimeTracker::appDidBecomeActive);
  observe(App::kDidEnterBackgroundNotification, &ScreenTimeTracker::appDidEnterBackground);
  observe(App::kWillEnterForegroundNotification, &ScreenTimeTracker::appWillEnterForeground);
}

void ScreenTimeTracker::checkPendingScreenTime() {
  auto stored = environment_.defaults->object(kScreenTimeKey);
  if (!stored) return;
  auto record = readRecord(*stored);
  if (!record) {
    // An unreadable record is neither logged nor removed, so it is met again at the next creation.
    le.debug("Stored screen time is incomplete; left in place");
    return;
  }
  logScreenTime(record->screenClass, record->screenName, record->totalDuration);
  // Removed after logging, so the next tracker does not report the same time again.
  environment_.defaults->remove(kScreenTimeKey);
}

// Runs the step at once on the main thread and posts it otherwise. The posted work holds only a
// weak pointer: it does not prolong the tracker's life, and the step is skipped if the tracker has
// gone by then.
template <class Step>
void ScreenTimeTracker::onMain(Step step) {
  screens::onMainThread([weak = weak_from_this(), step = std::move(step)]() mutable {
    if (auto self = weak.lock()) step(*self);
  });
}

void ScreenTimeTracker::trackScreenAppear(std::string screenClass, std::string screenName) {
  onMain([screenClass = std::move(screenClass),
          screenName = std::move(screenName)](ScreenTimeTracker& self) mutable {
    self.appear(std::move(screenClass), std::move(screenName));
  });
}

void ScreenTimeTracker::trackScreenDisappear(std::string screenClass) {
  onMain([screenClass = std::move(screenClass)](ScreenTimeTracker& self) {
    self.disappear(screenClass);
  });
}

void ScreenTimeTracker::appWillResignActive() {
  // Banks the time so far but keeps the screen current, so it can go on when the app becomes
  // active. Visible for 10 s, interrupted, then visible for 5 s more gives 15 s.
  onMain([](ScreenTimeTracker& self) { self.pause(); });
}

void ScreenTimeTracker::appDidBecomeActive() {
  onMain([](ScreenTimeTracker& self) {
    // A running interval starts again from now rather than being counted twice.
    if (self.currentScreenClass_) self.startTime_ = now();
  });
}

void ScreenTimeTracker::appDidEnterBackground() {
  onMain([](ScreenTimeTracker& self) {
    // Does nothing if resigning active has already paused the interval, so the time between the
    // two notifications is not counted.
    self.pause();
    if (self.currentScreenClass_) self.logAndClearCurrent();
  });
}

void ScreenTimeTracker::appWillEnterForeground() {
  onMain([](ScreenTimeTracker& self) {
    // Entering the background clears the current screen, so one found here was set since; only its
    // interval is started.
    if (self.currentScreenClass_) {
      self.startTime_ = now();
      return;
    }
    if (!self.environment_.topScreen) return;
    // The screen the app returns to becomes current without a screen-view event of its own.
    if (auto top = self.environment_.topScreen()) {
      self.appear(std::move(top->screenClass), std::move(top->screenName));
    }
  });
}

void ScreenTimeTracker::appear(std::string screenClass, std::string screenName) {
  // A different screen is closed and reported first, so its time does not run into the new one.
  if (currentScreenClass_ && *currentScreenClass_ != screenClass) {
    disappear(*currentScreenClass_);
  }
  currentScreenClass_ = std::move(screenClass);
  currentScreenName_ = std::move(screenName);
  startTime_ = now();
  totalDuration_ = 0;
}

void ScreenTimeTracker::disappear(const std::string& screenClass) {
  // A late disappearance of a screen that has already been replaced is ignored; otherwise it would
  // end the new screen's measurement.
  if (!currentScreenClass_ || *currentScreenClass_ != screenClass) return;
  // screenClass may refer to currentScreenClass_ itself, as in the call from appear(), so it must
  // not be read after logAndClearCurrent() resets that member.
  pause();
  logAndClearCurrent();
}

void ScreenTimeTracker::pause() {
  // Without a running interval there is nothing to add, so repeated pauses do not count time
  // twice.
  if (!startTime_) return;
  totalDuration_ += std::chrono::duration<double>(now() - *startTime_).count();
  startTime_.reset();
}

void ScreenTimeTracker::logAndClearCurrent() {
  if (!currentScreenClass_) return;
  // An empty name is no name.
  const std::string name = currentScreenName_ && !currentScreenName_->empty()
                               ? *currentScreenName_
                               : std::string(kUnknownScreenName);
  // Reads startTime_ nowhere: an interval still running is not included, so callers pause first.
  logScreenTime(*currentScreenClass_, name, totalDuration_);
  currentScreenClass_.reset();
  currentScreenName_.reset();
  startTime_.reset();
  totalDuration_ = 0;
}

void ScreenTimeTracker::logScreenTime(const std::string& screenClass, const std::string& screenName,
                                      double totalDuration) {
  sink_.log(VernaloEventOtherScreenTime::forVisibleTime(screenClass, screenName, totalDuration));
}

// Uptime rather than wall time, so setting the device's clock does not change a measured duration.
ScreenTimeTracker::Uptime ScreenTimeTracker::now() { return platform::Clock::shared()->uptime(); }

}  // namespace vernalo

#include "facade/EventService.hpp"

#include <utility>

#include "api/SdkSettings.hpp"
#include "catalogue/AppLifecycleEvents.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/Storage.hpp"
#include "facade/Features.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/QueueThreads.hpp"

namespace vernalo {

namespace {

// The refusal of an event the SDK has no thread for: the system makes no more (a pids limit,
// RLIMIT_NPROC), and none of the SDK's is left to store it.
constexpr const char* kNoThreadDetail =
    "No thread can be made for the SDK's work (the process is at its thread limit); the event "
    "was not stored";

// The fixed codes of failures that carry no status of their own. Negative, distinct, and apart
// from the refusal's -4 and from the URL error codes (-1 … -3000), so a host can tell them apart.
std::int64_t fixedCode(SimplifiedAPIError::Kind kind) {
  using Kind = SimplifiedAPIError::Kind;
  switch (kind) {
    case Kind::decodingError:
      return -10001;
    case Kind::encodingError:
      return -10002;
    case Kind::httpError:
      return -10003;  // only for a status that cannot stand as a code (see callbackError)
    case Kind::networkError:
      return -10004;
    case Kind::invalidRequest:
      return -10005;
    case Kind::invalidURL:
      return -10006;
    case Kind::invalidResponse:
      return -10007;
    case Kind::noData:
      return -10008;
    case Kind::tokenMissing:
      return -10009;
    case Kind::tokenRefreshFailed:
      return -10010;
    case Kind::maxRetriesExceeded:
      return -10011;
    case Kind::cancelled:
      return -10012;
    case Kind::sslPinningFailed:
      return -10013;
  }
  return -10000;
}

}  // namespace

std::shared_ptr<EventService> EventService::create(APIClient& api, StateDiscoveryService& states,
                                                   Environment environment) {
  std::shared_ptr<EventService> service(new EventService(api, states, environment));
  service->subscribeToAppLifecycleNotifications();
  return service;
}

EventService::EventService(APIClient& api, StateDiscoveryService& states, Environment environment)
    : api_(api),
      stateDiscovery_(states),
      center_(environment.center ? *environment.center
                                 : platform::NotificationCenter::defaultCenter()),
      road_(environment.road),
      queue_(platform::DispatchQueue::create(kQueueLabel)) {}

EventService::~EventService() {
  std::lock_guard lock(observersLock_);
  for (const auto& token : observers_) center_.removeObserver(token);
}

void EventService::bindFeatureSwitches(Features& features,
                                       const std::function<EventService&()>& service) {
  features[Feature::eventService] = {[service] { service().setEnabled(true); },
                                     [service] { service().setEnabled(false); },
                                     [service] { return service().isEnabled(); }};
  features[Feature::appLifecycleEvents] = {
      [service] { service().subscribeToAppLifecycleNotifications(); },
      [service] { service().unsubscribeFromAppLifecycleNotifications(); },
      [service] { return service().didSubscribeAppLifeCycleEvents(); }};
}

// ---- logging ----

void EventService::logEvent(std::string name, std::vector<EventParameter> eventParameters,
                            Callback callback) {
  if (holdsForRestart(name, eventParameters, callback)) return;
  HeldEvent event{std::move(name), std::move(eventParameters), std::move(callback), nullptr};
  if (!isEnabled()) {
    refuse(event);
    return;
  }
  // Answered now rather than queued for a thread that may never come.
  if (!platform::canRunQueuedWork(*queue_)) {
    le.error([&] { return "Event refused: no thread for the SDK's work (" + event.name + ")"; });
    if (event.callback) event.callback(APIError(kRefusedCode, kNoThreadDetail));
    return;
  }
  // Only a thread of the host's own may wait for the road: the main thread and the SDK's queues
  // may be what the road waits for.
  enqueueSend(std::move(event), platform::DispatchQueue::current() == nullptr);
}

bool EventService::holdsForRestart(std::string& name, std::vector<EventParameter>& parameters,
                                   Callback& callback) {
  std::lock_guard lock(holdLock_);
  if (restartsHolding_ < 1) return false;
  heldEvents_.push_back(
      HeldEvent{std::move(name), std::move(parameters), std::move(callback), nullptr});
  return true;
}

void EventService::refuse(const HeldEvent& event) {
  le.info([&] {
    return "Event refused: the SDK is stopped or event logging is off (" + event.name + ")";
  });
  if (event.callback) event.callback(APIError(kRefusedCode, kRefusedDetail));
}

void EventService::enqueueSend(HeldEvent event, bool mayWait) {
  if (road_ != nullptr) {
    event.roadTicket =
        road_->ticket(EventRoadBound::chargeOf(event.name, event.parameters), mayWait);
  }
  // Until its state is joined the event holds its parameters as the text the body will hold, a
  // few hundred bytes where their tree of values takes a kilobyte or more: written here, so the
  // tree goes at once on the thread that copied it.
  if (auto written = EventRequest::writeParameters(event.parameters)) {
    event.written = std::move(written);
    event.parameters = {};
  }
  queue_->async([self = shared_from_this(), event = std::move(event)]() mutable {
    self->send(std::move(event));
  });
}

void EventService::send(HeldEvent event) {
  APIClient* api = &api_;
  stateDiscovery_.generateStateForAPI(
      /*skipLocationRefresh=*/false, std::nullopt, /*joinsForegroundWindow=*/true,
      [api, event = std::move(event)](CurrentState state) mutable {
        EventRequest request{event.name, std::move(event.parameters), std::move(state),
                             std::move(event.written)};
        api->eventRequest(request, [name = std::move(event.name),
                                    callback = std::move(event.callback),
                                    ticket = std::move(event.roadTicket)](
                                       const ApiResult<APICommonResponse>& result) mutable {
          ticket.reset();  // answered: the event has left the road
          if (result) {
            le.info([&] { return "Event request success: " + name; });
            if (callback) callback(std::nullopt);
            return;
          }
          le.error([&] {
            return "Event request fail: " + name + "\nError: " + result.error().errorDescription();
          });
          if (callback) callback(callbackError(result.error()));
        });
      });
}

APIError EventService::callbackError(const SimplifiedAPIError& error) {
  using Kind = SimplifiedAPIError::Kind;
  std::int64_t code = fixedCode(error.kind());
  if (error.kind() == Kind::httpError && error.statusCode() != kRefusedCode) {
    code = error.statusCode();
  } else if (error.kind() == Kind::networkError && error.underlying() &&
             error.underlying()->domain == UnderlyingError::kUrlErrorDomain &&
             error.underlying()->code < 0 && error.underlying()->code != kRefusedCode) {
    code = error.underlying()->code;
  }
  return APIError(code, error.errorDescription());
}

// ---- restart holds ----

void EventService::beginRestartHold() {
  std::lock_guard lock(holdLock_);
  ++restartsHolding_;
}

void EventService::releaseRestartHold() {
  std::vector<HeldEvent> refused;
  {
    std::lock_guard lock(holdLock_);
    const std::int64_t left = restartsHolding_ - 1;
    restartsHolding_ = left < 0 ? 0 : left;
    if (left > 0 || heldEvents_.empty()) return;
    std::vector<HeldEvent> held = std::exchange(heldEvents_, {});
    const bool enabled = isEnabled();
    for (auto& event : held) {
      if (enabled) {
        enqueueSend(std::move(event), false);
      } else {
        refused.push_back(std::move(event));
      }
    }
  }
  for (const auto& event : refused) refuse(event);
}

std::int64_t EventService::restartsHolding() const {
  std::lock_guard lock(holdLock_);
  return restartsHolding_;
}

// ---- app-lifecycle events ----

bool EventService::shallLogAppActivityEvents() {
  auto settings = Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings);
  return settings && settings->analyticsSettings.applicationLifeCycleObservationEnabled;
}

void EventService::subscribeToAppLifecycleNotifications() {
  std::lock_guard lock(observersLock_);
  if (didSubscribe_.load()) return;
  if (!shallLogAppActivityEvents()) return;
  std::weak_ptr<EventService> weak = weak_from_this();
  for (std::string_view name : kAppLifecycleNotificationNames) {
    observers_.push_back(
        center_.addObserver(std::string(name), [weak, name = std::string(name)](const auto&) {
          if (auto self = weak.lock()) self->onLifecycleNotification(name);
        }));
  }
  didSubscribe_.store(true);
}

void EventService::unsubscribeFromAppLifecycleNotifications() {
  std::lock_guard lock(observersLock_);
  for (const auto& token : observers_) center_.removeObserver(token);
  observers_.clear();
  didSubscribe_.store(false);
}

void EventService::onLifecycleNotification(const std::string& notificationName) {
  if (!shallLogAppActivityEvents()) return;
  std::weak_ptr<EventService> weak = weak_from_this();
  queue_->async([weak, notificationName] {
    auto self = weak.lock();
    if (!self) return;
    auto event = makeAppLifecycleEvent(notificationName);
    if (!event) return;
    self->logEvent(event->name(), {}, nullptr);
  });
}

}  // namespace vernalo

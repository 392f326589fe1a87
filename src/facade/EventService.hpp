#pragma once
// The front door of every logged event. It admits an event, holds it while a restart of the SDK
// runs, or refuses it while the SDK is stopped or event logging is off; it sends each admitted
// event as one EventRequest through the API client (whose pipeline normally queues it for a bundle
// upload); and, while the stored settings allow it, it turns the seven app-lifecycle
// notifications into events of their own, sent under their plain names.
//
// The caller's thread does only the hold check, the admission test and the hand-off to the serial
// queue "qx.vernalo.queue.eventService": the parameters arrive as deep copies (the facade hands
// over its snapshot, made once on the thread that owns the event) and are never shared with the
// caller again, so nothing the host changes later reaches the queued request. The state snapshot,
// the encoding and the durable write of the queued request all happen off the caller's thread.
//
// A callback is called at most once: with no error when the request succeeded (a queued request
// counts as success), with an APIError otherwise (see callbackError). A refusal calls it on the
// refusing thread before logEvent (or releaseRestartHold) returns; a send's result on the thread
// the API client answers on.
//
// Threads: every operation may be called from any thread. `isEnabled` and the subscription flag are
// atomics; `holdLock` guards the restart holds and the held events and is never held while a
// callback runs or a notification observer is added or removed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <vernalo/APIError.hpp>
#include <vernalo/EventParameter.hpp>

#include "api/EventRequest.hpp"
#include "api/SimplifiedAPIError.hpp"
#include "appstate/StateDiscoveryService.hpp"
#include "client/APIClient.hpp"
#include "events/storage/EventRoadBound.hpp"
#include "platform/foundation/NotificationCenter.hpp"

namespace vernalo {

struct Features;

namespace platform {
class DispatchQueue;
}

class EventService : public std::enable_shared_from_this<EventService> {
 public:
  using Callback = std::function<void(std::optional<APIError>)>;

  static constexpr const char* kQueueLabel = "qx.vernalo.queue.eventService";
  // Put by the facade (and the screen-time tracker) before the name of a typed event; the service
  // itself never adds it.
  static constexpr const char* kEventNamePrefix = "tremok_";
  // The refusal of an event while the SDK is stopped or event logging is off.
  static constexpr std::int64_t kRefusedCode = -4;
  static constexpr const char* kRefusedDetail =
      "The SDK is stopped or event logging is off; the event was not stored";

  // What the service reads outside itself besides its client and state snapshots. Empty members
  // take the process-wide ones.
  struct Environment {
    platform::NotificationCenter* center = nullptr;  // the default centre
    // The memory bound of the event road each admitted event is charged to until its send is
    // answered (the composition root's; it must outlive the service). None: no bound.
    EventRoadBound* road = nullptr;
  };

  // A service sending through `api` with snapshots of `states`; both and each given member must
  // outlive it. The process's is
  // made by the composition root (VernaloSdk). Its observers are removed when it is destroyed; it
  // subscribes at once when the stored settings allow app-lifecycle events.
  static std::shared_ptr<EventService> create(APIClient& api, StateDiscoveryService& states,
                                              Environment environment);
  ~EventService();
  EventService(const EventService&) = delete;
  EventService& operator=(const EventService&) = delete;

  // Binds two of the start service's switches to the service `service()` returns at each call (it
  // may make it on the first): eventService (on: admits events; off: refuses them) and
  // appLifecycleEvents (on: subscribe; off: unsubscribe).
  static void bindFeatureSwitches(Features& features,
                                  const std::function<EventService&()>& service);

  // Admits, holds or refuses one event (see the top of this file). `eventParameters` must be the
  // caller's private deep copy. Never blocks on the network. With a road bound at or past its
  // bound, a caller on a thread of its own (not the main thread, not a dispatch queue's block)
  // waits for the road to move before its event is admitted (EventRoadBound::enter); any other
  // caller returns at once.
  void logEvent(std::string name, std::vector<EventParameter> eventParameters, Callback callback);

  // Begins one restart hold: from now until its matching release, logged events are held whatever
  // isEnabled says. Every begun hold must be released exactly once.
  void beginRestartHold();
  // Ends one restart hold; a release without a hold does nothing. When the last hold ends, the held
  // events are sent (isEnabled true) or refused (false), once each, in arrival order; refusals run
  // on the calling thread after the hold lock is released.
  void releaseRestartHold();
  // The number of holds now running.
  std::int64_t restartsHolding() const;

  bool isEnabled() const { return isEnabled_.load(); }
  void setEnabled(bool enabled) { isEnabled_.store(enabled); }

  // Registers the seven observers once, when the stored settings allow app-lifecycle events;
  // otherwise does nothing (a later call may register).
  void subscribeToAppLifecycleNotifications();
  // Removes every observer of the service and clears the subscription flag.
  void unsubscribeFromAppLifecycleNotifications();
  bool didSubscribeAppLifeCycleEvents() const { return didSubscribe_.load(); }

  // What a failed send's callback receives: the status of an HTTP error; the URL error's own code
  // of a URL-loading failure; otherwise a fixed negative code per case (never kRefusedCode), always
  // with the error's text as detail.
  static APIError callbackError(const SimplifiedAPIError& error);

  platform::DispatchQueue& queue() const { return *queue_; }

 private:
  struct HeldEvent {
    std::string name;
    std::vector<EventParameter> parameters;
    Callback callback;
    // Its charge to the road bound, released when the send's last closure goes.
    std::shared_ptr<void> roadTicket;
    // Once on its way to the state snapshot: its parameters' text, in place of `parameters`
    // (empty then), when they could be written directly.
    std::optional<EventRequest::WrittenParameters> written = std::nullopt;
  };

  EventService(APIClient& api, StateDiscoveryService& states, Environment environment);
  // Whether the settings stored by the last start allow app-lifecycle events (read anew each time).
  static bool shallLogAppActivityEvents();
  // Appends the event to the held list when a hold runs; answers whether it did.
  bool holdsForRestart(std::string& name, std::vector<EventParameter>& parameters,
                       Callback& callback);
  static void refuse(const HeldEvent& event);
  // Charges the event to the road bound (waiting there when `mayWait`) and queues its send.
  void enqueueSend(HeldEvent event, bool mayWait);
  void send(HeldEvent event);
  void onLifecycleNotification(const std::string& notificationName);

  APIClient& api_;
  StateDiscoveryService& stateDiscovery_;
  platform::NotificationCenter& center_;
  EventRoadBound* const road_;
  const std::shared_ptr<platform::DispatchQueue> queue_;

  std::atomic<bool> isEnabled_{false};
  std::atomic<bool> didSubscribe_{false};

  mutable std::mutex holdLock_;
  std::int64_t restartsHolding_ = 0;
  std::vector<HeldEvent> heldEvents_;

  // Serialises subscribing and unsubscribing; guards the observer tokens.
  std::mutex observersLock_;
  std::vector<platform::ObserverToken> observers_;
};

}  // namespace vernalo

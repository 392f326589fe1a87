#pragma once
// The SDK's front door: the one object through which a host app starts, stops and restarts the
// SDK, logs events and reaches its other calls.
//
//   vernalo::VernaloHost::startMainThread();          // or run VernaloHost::runMainLoop() yourself
//   vernalo::SdkConfiguration config("app-key", "https://collect.example.com", std::nullopt,
//                                    std::nullopt, vernalo::LogLevel::warning);
//   vernalo::Vernalo::shared().start(config, std::nullopt, [](vernalo::SdkStartState state) {});
//   vernalo::Vernalo::shared().logEvent("opened_cart", {{"items",
//   std::make_shared<LongValue>(2)}}); vernalo::Vernalo::shared().stop([] { /* everything queued
//   was delivered or stays queued */ });
//
// Threads: every call may be made from any thread and never blocks on the network. Completions and
// callbacks handed to the SDK run on the main thread (see VernaloHost.hpp for the main loop).
//
// Bad input is refused at the door, with a log line and without touching anything already
// queued: a start without an app key or API base URL (in the configuration or the framework
// bundle's Info.plist keys "Vernalo Platform Access Key" and "Vernalo Platform API Base URL"), or
// whose base URL is not an absolute http or https URL, completes with SdkStartState::failure; an
// event with an empty name, a parameter that is not a finite number or not valid UTF-8, or an
// encoded form larger than kMaxEncodedEventBytes is refused through its callback with an APIError.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <vernalo/APIError.hpp>
#include <vernalo/Event.hpp>
#include <vernalo/Export.hpp>
#include <vernalo/HealthFormat.hpp>
#include <vernalo/RecordedError.hpp>
#include <vernalo/SdkConfiguration.hpp>
#include <vernalo/User.hpp>
#include <vernalo/Value.hpp>

namespace vernalo {

// One location fix as the device's location service delivered it.
struct VERNALO_EXPORT LocationFix {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  // Metres; a negative value marks an invalid fix, which is dropped.
  double horizontalAccuracy = 0;
  double verticalAccuracy = 0;
  double speed = 0;
  double course = 0;
  std::chrono::system_clock::time_point timestamp;
};

class VERNALO_EXPORT Vernalo {
 public:
  using StartCompletion = std::function<void(SdkStartState state)>;
  using StopCompletion = std::function<void()>;
  // Called with an error when the event was refused; with none when it was taken.
  using EventCallback = std::function<void(const std::optional<APIError>& error)>;

  // The largest encoded event the SDK accepts, in bytes.
  static constexpr std::size_t kMaxEncodedEventBytes = 10'485'760;
  // The error code of an event refused at the door for its content.
  static constexpr std::int64_t kRefusedEventCode = 400;

  // The one instance, made on first use and kept for the life of the process.
  static Vernalo& shared();
  Vernalo(const Vernalo&) = delete;
  Vernalo& operator=(const Vernalo&) = delete;

  // ---- start, stop, restart ----

  // Starts the SDK. An absent configuration or user keeps the one in force (after construction:
  // empty app key and base URL, which fall back to the Info.plist keys). `completion` runs once,
  // on the main thread, with the outcome; a start asked while a stop runs waits for that stop.
  void start(std::optional<SdkConfiguration> config, std::optional<User> user,
             StartCompletion completion = {});
  // Holds events logged meanwhile, stops the SDK and starts it again; the held events are sent
  // once the new start has reported.
  void restart(std::optional<User> user = std::nullopt,
               std::optional<SdkConfiguration> config = std::nullopt);
  // Stops the SDK: switches everything off and delivers what is queued within 5 seconds; what is
  // not delivered stays queued for the next start. `completion` runs on the main thread once done.
  void stop();
  void stop(StopCompletion completion);

  // Whether the last session start succeeded. Any thread.
  bool isInitialized() const;
  // The configuration in force (with the Info.plist fallbacks a start wrote into it).
  SdkConfiguration sdkConfig() const;
  // The user in force.
  User sdkAppUser() const;

  // ---- events ----

  // A catalogue event, sent as "tremok_" + its name; a screen view first updates screen timing and
  // screen recording. The event's values are copied before this returns.
  void logEvent(const Event& event, EventCallback callback = {});
  // An event by name with its parameters, sent under the name as given.
  void logEvent(const std::string& name, const ParameterMap& parameters,
                EventCallback callback = {});
  // Keeps the map under "tremok_defaultEventParameters"; nothing adds it to events.
  void setDefaultEventParameters(const ParameterMap& parameters);
  // Uploads the queued events now (nothing without an open session), returning at once. It covers
  // every event whose logEvent returned before it: the upload starts once those are in the queue,
  // and goes on, one bundle at a time, until they are all sent (or an upload fails). Asked while
  // an upload runs, one more upload follows that one.
  void flushBatchRequests();
  // Removes every queued event of every destination.
  void clearRequestQueues();

  // ---- health messages, crash reporting ----

  void logHealthMessage(const std::string& message);
  // The format filled with typed arguments (see HealthFormat.hpp); never reads past them.
  template <class... Arguments>
  void logHealthMessageWithFormat(std::string_view format, const Arguments&... arguments) {
    const std::array<FormatArgument, sizeof...(Arguments)> list{FormatArgument(arguments)...};
    logHealthMessage(formatHealthMessage(format, list));
  }
  // Empties the stored health messages.
  void clearHealthMessages();
  void setCustomHealthValue(const std::string& value, const std::string& key);
  void setCustomHealthKeysAndValues(const std::map<std::string, std::string>& keysAndValues);
  void record(const RecordedError& error);
  void startCrashReporting();
  void stopCrashReporting();
  void clearCrashReports();

  // ---- location, screen recording, stored data ----

  // Stores the fix as the last known location and reports it while location tracking is on. A fix
  // that is invalid (negative horizontal accuracy), less accurate than the remote settings ask,
  // or older than their maximum age (600 s without settings) is dropped with a log line.
  void updateLastLocation(const LocationFix& fix);
  void requestScreenRecordingCapture();
  // Deletes every stored screen recording. Off the main thread (a dispatch queue's block too) it
  // returns once they are gone; on the main thread, once their deletion has begun.
  void clearScreenRecordings();
  // Deletes crash reports and screen recordings (returning as clearScreenRecordings() does), and
  // the copies that writes cut off by a kill left under hidden temporary names beside the SDK's
  // stores; queued events and stored settings stay.
  void clearStoredData();

  // ---- facts ----

  // The framework bundle's "CFBundleShortVersionString", else "0.0.1".
  std::string version() const;
  // The framework bundle's "CFBundleVersion", else "100".
  std::string build() const;
  // The device's push token as lower-case hexadecimal text; "" before one was captured.
  std::string pushToken() const;

 private:
  Vernalo();
};

}  // namespace vernalo

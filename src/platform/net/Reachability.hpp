#pragma once
// Network reachability of an address (the stand-in for the platform's SystemConfiguration monitor).
// Its reading follows the process-wide network path (PathMonitor::systemPath(), host-fed or read
// from the interfaces): a satisfied path is a connection, Wi-Fi unless the path's first kind is
// cellular; anything else is no connection.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/net/PathMonitor.hpp"

namespace vernalo::platform {

class DispatchQueue;

class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  // The reading: no connection, or a connection over Wi-Fi (any non-cellular link) or cellular.
  enum class Connection { unavailable, wifi, cellular };

  // Posted on the notification queue, with the monitor as object, after each change reported
  // while notifications run.
  static constexpr const char* kChangedNotification = "NetworkReachabilityChanged";

  using Callback = std::function<void(Reachability&)>;

  // A monitor for the all-zero IPv4 address. Fails with the platform's text when a test made
  // creation fail (see failNextCreations).
  static std::expected<std::shared_ptr<Reachability>, std::string> forZeroAddress();
  ~Reachability();
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  // The present reading. Any thread.
  Connection connection() const;

  // Called on the notification queue when the reading becomes a connection / no connection.
  void setWhenReachable(Callback callback);
  void setWhenUnreachable(Callback callback);

  // Starts reporting changes on `queue` (the main queue when null). Fails with the platform's text
  // when a test made it fail. Reports nothing for the reading in force at the start.
  std::expected<void, std::string> startNotifier(DispatchQueue* queue = nullptr);
  void stopNotifier();

  // Tests: the next `count` creations (or notifier starts) fail with `text`.
  static void failNextCreations(int count, std::string text);
  static void failNextNotifierStarts(int count, std::string text);

  // The reading a network path gives.
  static Connection connectionFor(const NetworkPath& path);

 private:
  Reachability() = default;
  void onPath(const NetworkPath& path);

  mutable std::mutex mutex_;
  Callback whenReachable_;
  Callback whenUnreachable_;
  std::shared_ptr<PathMonitor> monitor_;
  DispatchQueue* queue_ = nullptr;
  std::optional<Connection> last_;
};

}  // namespace vernalo::platform

#pragma once
// Notification center: named notifications posted to every observer of that name.
//
// Delivery is synchronous on the posting thread, in the order the observers were added, unless an
// observer gave a queue: then its block is posted asynchronously to that queue. Observers may add
// or remove observers (themselves included) and post from inside a block. Once removeObserver()
// returns, the block is not started again (a block already running, or already posted to a queue
// and about to start, may still run once on another thread).

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vernalo/Export.hpp"

namespace vernalo::platform {

class DispatchQueue;

using NotificationUserInfo = std::map<std::string, std::any>;

struct VERNALO_EXPORT Notification {
  std::string
      name;  // the platform's own strings, e.g. "UIApplicationWillEnterForegroundNotification"
  std::any object;  // sender or payload (e.g. the device token text)
  NotificationUserInfo userInfo;
};

// Returned by addObserver; pass it to removeObserver. Copyable; an empty token removes nothing.
class VERNALO_EXPORT ObserverToken {
 public:
  ObserverToken() = default;
  std::uint64_t id() const { return id_; }
  explicit operator bool() const { return id_ != 0; }
  bool operator==(const ObserverToken&) const = default;

 private:
  friend class NotificationCenter;
  explicit ObserverToken(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

class VERNALO_EXPORT NotificationCenter {
 public:
  using Block = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Observes `name` (an empty name observes every notification). With a queue, the block is posted
  // there; the queue is kept alive by the observation.
  ObserverToken addObserver(std::string name, Block block,
                            std::shared_ptr<DispatchQueue> queue = nullptr);
  // Same, for a queue that lives for the whole process (DispatchQueue::main(), ::global()).
  ObserverToken addObserver(std::string name, DispatchQueue& processLongQueue, Block block);
  // Ends the observation. Any thread; unknown or empty tokens are ignored.
  void removeObserver(const ObserverToken& token);

  void post(const Notification& notification);
  void post(std::string name, std::any object = {}, NotificationUserInfo userInfo = {});

 private:
  struct Observation {
    std::uint64_t id;
    std::string name;
    Block block;
    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<std::atomic<bool>> alive;
  };

  std::mutex mutex_;
  std::vector<std::shared_ptr<Observation>> observations_;
  std::uint64_t nextId_ = 1;
};

}  // namespace vernalo::platform

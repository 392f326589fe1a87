/*
 * Delivers notifications to registered blocks, either inline on the posting thread or through an
 * observer's dispatch queue. Adding and removing edit one list under the mutex; a post copies the
 * matching entries out under it and works through that snapshot in registration order. Each
 * entry's alive flag carries a removal to posts and queued deliveries already under way.
 */
#include "platform/foundation/NotificationCenter.hpp"

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static auto* center = new NotificationCenter();  // never destroyed: observers may outlive main
  return *center;
}

ObserverToken NotificationCenter::addObserver(std::string name, Block block,
                                              std::shared_ptr<DispatchQueue> queue) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = nextId_++;
  observations_.push_back(std::make_shared<Observation>(
      Observation{id, std::move(name), std::move(block), std::move(queue),
                  std::make_shared<std::atomic<bool>>(true)}));
  return ObserverToken(id);
}

ObserverToken NotificationCenter::addObserver(std::string name, DispatchQueue& processLongQueue,
                                              Block block) {
  // Non-owning: such queues are never destroyed.
  std::shared_ptr<DispatchQueue> queue(std::shared_ptr<void>(), &processLongQueue);
  return addObserver(std::move(name), std::move(block), std::move(queue));
}

void NotificationCenter::removeObserver(const ObserverToken& token) {
  if (!token) return;
  // Keeps the entry past the erase, so a block whose last reference this is gets destroyed after
  // the mutex is released.
  std::shared_ptr<Observation> removed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = observations_.begin(); it != observations_.end(); ++it) {
      if ((*it)->id == token.id()) {
        removed = *it;
        observations_.erase(it);
        break;
      }
    }
  }
  if (removed) removed->alive->store(false, std::memory_order_release);
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Observation>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& o : observations_) {
      // An observer with an empty name receives every notification.
      if (o->name.empty() || o->name == notification.name) targets.push_back(o);
    }
  }
  // Blocks run without the lock so they may add, remove and post themselves.
  for (const auto& o : targets) {
    // A block run earlier in this loop may have removed this observer.
    if (!o->alive->load(std::memory_order_acquire)) continue;
    if (o->queue) {
      // Shares the entry and copies the notification, as the caller's may be gone when the queue
      // runs this; the second check catches a removal in between.
      o->queue->async([o, copy = notification] {
        if (o->alive->load(std::memory_order_acquire)) o->block(copy);
      });
    } else {
      o->block(notification);
    }
  }
}

void NotificationCenter::post(std::string name, std::any object, NotificationUserInfo userInfo) {
  post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

}  // namespace vernalo::platform

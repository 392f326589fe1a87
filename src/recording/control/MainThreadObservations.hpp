#pragma once
// The notification-centre observations of one observer object, each reacting on the main thread:
// at once when the notification is posted there (a queue given to the centre would always deliver
// a turn later), else posted to the main queue.
//
// Threads: add() and removeAll() where the owner calls them (the main thread; the destructor may
// run anywhere, as removing an observation is safe from any thread); reactions on the main thread.
// The owner's reactions hold the owner weakly.

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.hpp"

namespace vernalo {

class MainThreadObservations {
 public:
  // `center` must outlive this object.
  explicit MainThreadObservations(platform::NotificationCenter& center) : center_(center) {}
  // Ends what is still observed, so an observer released without uninstalling leaves no
  // observation behind.
  ~MainThreadObservations() { removeAll(); }
  MainThreadObservations(const MainThreadObservations&) = delete;
  MainThreadObservations& operator=(const MainThreadObservations&) = delete;

  // Observes `name` (any object); `react` runs on the main thread for each notification.
  void add(std::string name, std::function<void()> react);
  // Ends every observation.
  void removeAll();
  bool empty() const { return tokens_.empty(); }

 private:
  platform::NotificationCenter& center_;
  std::vector<platform::ObserverToken> tokens_;
};

}  // namespace vernalo

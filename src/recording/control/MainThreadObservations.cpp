/*
 * Subscribes reactions to a notification centre and keeps the returned tokens, so that
 * removeAll(), which the destructor also runs, can end them together.
 */
#include "recording/control/MainThreadObservations.hpp"

#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"

namespace vernalo {

void MainThreadObservations::add(std::string name, std::function<void()> react) {
  tokens_.push_back(center_.addObserver(std::move(name),
                                        [react = std::move(react)](const platform::Notification&) {
                                          if (platform::MainLoop::isMainThread()) {
                                            react();
                                          } else {
                                            // The queued block holds its own copy of the reaction,
                                            // so it can still run after removeAll().
                                            platform::DispatchQueue::main().async(react);
                                          }
                                        }));
}

void MainThreadObservations::removeAll() {
  for (const auto& token : tokens_) center_.removeObserver(token);
  tokens_.clear();
}

}  // namespace vernalo

// The application's windows, key window, termination and memory warnings.

#include <algorithm>

#include "platform/ui/Application.hpp"
#include "platform/ui/Window.hpp"

namespace vernalo::platform {

void Application::terminate() { center_.post(kWillTerminateNotification); }

void Application::receiveMemoryWarning() { center_.post(kDidReceiveMemoryWarningNotification); }

// Windows come back lowest level first, and those of equal level keep the order they were added
// in. The strong references taken under the lock keep the windows alive while they are sorted
// without it.
std::vector<std::shared_ptr<Window>> Application::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : windows_)
      if (auto window = weak.lock()) out.push_back(std::move(window));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a->windowLevel() < b->windowLevel();
  });
  return out;
}

std::shared_ptr<Window> Application::keyWindow() const {
  std::lock_guard lock(mutex_);
  return keyWindow_.lock();
}

// Adding a window again keeps its old place in the list. Expired entries are dropped here, so the
// list does not grow with dead windows.
void Application::addWindow(const std::shared_ptr<Window>& window) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : windows_)
    if (weak.lock() == window) return;
  windows_.push_back(window);
}

void Application::removeWindow(const Window& window) {
  std::lock_guard lock(mutex_);
  std::erase_if(windows_, [&](const auto& weak) {
    auto alive = weak.lock();
    return !alive || alive.get() == &window;
  });
  if (keyWindow_.lock().get() == &window) keyWindow_.reset();
}

// Only a weak reference is kept, and the window is not added to the list; null clears the key
// window.
void Application::setKeyWindow(const std::shared_ptr<Window>& window) {
  std::lock_guard lock(mutex_);
  keyWindow_ = window;
}

}  // namespace vernalo::platform

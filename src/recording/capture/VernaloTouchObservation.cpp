#include "recording/capture/VernaloTouchObservation.hpp"

#include <algorithm>
#include <utility>

#include "platform/dispatch/MainLoop.hpp"
#include "platform/ui/Application.hpp"

namespace vernalo {

VernaloTouchObservingGestureRecognizer::VernaloTouchObservingGestureRecognizer() { settle(); }

VernaloTouchObservingGestureRecognizer::VernaloTouchObservingGestureRecognizer(Action action)
    : GestureRecognizer(std::move(action)) {
  settle();
}

void VernaloTouchObservingGestureRecognizer::settle() {
  setCancelsTouchesInView(false);
  setDelaysTouchesBegan(false);
  setDelaysTouchesEnded(false);
  setRequiresExclusiveTouchType(false);
  setAllowedTouchTypes({platform::TouchType::direct, platform::TouchType::indirect,
                        platform::TouchType::pencil, platform::TouchType::indirectPointer});
}

void VernaloTouchObservingGestureRecognizer::forward(const platform::TouchSet& touches) {
  if (onTouches) onTouches(touches);
}

void VernaloTouchObservingGestureRecognizer::touchesBegan(const platform::TouchSet& touches,
                                                          const platform::TouchEvent& event) {
  GestureRecognizer::touchesBegan(touches, event);
  forward(touches);
}

void VernaloTouchObservingGestureRecognizer::touchesMoved(const platform::TouchSet& touches,
                                                          const platform::TouchEvent& event) {
  GestureRecognizer::touchesMoved(touches, event);
  forward(touches);
}

void VernaloTouchObservingGestureRecognizer::touchesEnded(const platform::TouchSet& touches,
                                                          const platform::TouchEvent& event) {
  GestureRecognizer::touchesEnded(touches, event);
  forward(touches);
}

void VernaloTouchObservingGestureRecognizer::touchesCancelled(const platform::TouchSet& touches,
                                                              const platform::TouchEvent& event) {
  GestureRecognizer::touchesCancelled(touches, event);
  forward(touches);
}

bool VernaloKeyboardWindows::isKeyboardClassName(std::string_view name) {
  if (name.find('.') != std::string_view::npos) return false;
  const auto start = name.find_first_not_of('_');
  if (start == std::string_view::npos) return false;
  const std::string_view bare = name.substr(start);
  if (!bare.starts_with("UI")) return false;
  return name.find("Keyboard") != std::string_view::npos ||
         name.find("TextEffects") != std::string_view::npos;
}

bool VernaloKeyboardWindows::isKeyboardWindowClass(const platform::ClassInfo& cls) {
  for (const platform::ClassInfo* walk = &cls; walk != nullptr; walk = walk->superclass.get()) {
    if (walk->name == platform::ClassRegistry::kWindow) return false;
    if (isKeyboardClassName(walk->name)) return true;
  }
  return false;
}

VernaloTouchWindowObserver::VernaloTouchWindowObserver(platform::NotificationCenter& center,
                                                       VernaloTouchHandler onTouches)
    : center_(center), onTouches_(std::move(onTouches)) {}

VernaloTouchWindowObserver::~VernaloTouchWindowObserver() {
  // An observer released without uninstall() leaves no observation behind (removal is safe from
  // any thread); its recognizers stay inert, their delegate gone.
  for (const auto& token : tokens_) center_.removeObserver(token);
}

void VernaloTouchWindowObserver::install() {
  if (installed_) return;
  installed_ = true;
  for (const auto& window : connectedWindows()) attach(window);
  observe(platform::Window::kDidBecomeVisibleNotification);
  observe(platform::Window::kDidBecomeKeyNotification);
}

void VernaloTouchWindowObserver::observe(const char* name) {
  std::weak_ptr<VernaloTouchWindowObserver> weak = weak_from_this();
  tokens_.push_back(center_.addObserver(name, [weak](const platform::Notification& note) {
    if (!platform::MainLoop::isMainThread()) return;
    const auto* window = std::any_cast<std::shared_ptr<platform::Window>>(&note.object);
    if (window == nullptr || !*window) return;
    if (auto self = weak.lock()) self->attach(*window);
  }));
}

void VernaloTouchWindowObserver::uninstall() {
  if (!installed_) return;
  installed_ = false;
  for (const auto& token : tokens_) center_.removeObserver(token);
  tokens_.clear();
  for (const auto& weak : windows_) {
    auto window = weak.lock();
    if (!window) continue;
    for (const auto& recognizer : ours(*window)) {
      platform::removeGestureRecognizer(*window, *recognizer);
    }
  }
  windows_.clear();
}

void VernaloTouchWindowObserver::attach(const std::shared_ptr<platform::Window>& window) {
  if (!installed_ || !window) return;
  if (VernaloKeyboardWindows::isKeyboardWindowClass(window->classInfo())) return;
  if (!ours(*window).empty()) return;
  auto recognizer = std::make_shared<VernaloTouchObservingGestureRecognizer>();
  recognizer->setDelegate(shared_from_this());
  recognizer->onTouches = onTouches_;
  platform::addGestureRecognizer(*window, recognizer);
  std::erase_if(windows_, [](const auto& weak) { return weak.expired(); });
  windows_.push_back(window);
}

std::vector<std::shared_ptr<VernaloTouchObservingGestureRecognizer>>
VernaloTouchWindowObserver::ours(const platform::Window& window) const {
  std::vector<std::shared_ptr<VernaloTouchObservingGestureRecognizer>> found;
  for (auto& recognizer : platform::gestureRecognizers(window)) {
    auto observing = std::dynamic_pointer_cast<VernaloTouchObservingGestureRecognizer>(recognizer);
    if (observing && observing->delegate().get() == this) found.push_back(std::move(observing));
  }
  return found;
}

std::vector<std::shared_ptr<platform::Window>> VernaloTouchWindowObserver::connectedWindows() {
  std::vector<std::shared_ptr<platform::Window>> unique;
  for (auto& window : platform::Application::shared().windows()) {
    if (std::find(unique.begin(), unique.end(), window) == unique.end()) {
      unique.push_back(std::move(window));
    }
  }
  return unique;
}

}  // namespace vernalo

#pragma once
// Finds the window the user looks at and the view controller on top of it, walking presented
// controllers, navigation and tab containers, and the containers a SwiftUI host embeds; tells
// whether a SwiftUI host has yet to draw, and whether a screen class is on the current chain.
//
// Threads: main only (it reads the UI layer).

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ui/Application.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/ViewController.hpp"
#include "platform/ui/Window.hpp"

namespace vernalo {

class VernaloTopScreenResolver {
 public:
  // Whether a view is drawn by SwiftUI (the privacy policy's answer).
  using IsSwiftUIOriginView = std::function<bool(const platform::View&)>;

  struct Top {
    std::shared_ptr<platform::ViewController> top;
    // The controllers passed on the way down, root first.
    std::vector<std::shared_ptr<platform::ViewController>> path;
  };

  VernaloTopScreenResolver(platform::Application& application,
                           IsSwiftUIOriginView isSwiftUIOriginView);

  // The key window among the application's windows, or null. (Scenes here carry activation states
  // only, and one window at most is key, so looking through the foreground-active scenes first
  // would find the same window.)
  std::shared_ptr<platform::Window> activeKeyWindow() const;
  // The window's top controller and the path to it; none without a root controller.
  std::optional<Top> resolveTop(const platform::Window& window) const;
  // A SwiftUI host that has not drawn yet: unloaded and of a SwiftUI class, or loaded with a
  // SwiftUI view that has no subviews, no sublayers and no contents.
  bool awaitsContent(const platform::ViewController& controller) const;
  // Whether a controller of the key window's chain (top first, then root down) has the unqualified
  // class name `screenClass`.
  bool echoes(std::string_view screenClass) const;

  // A class or superclass whose name contains "SwiftUI" or "_UIHosting".
  static bool isSwiftUIClass(const platform::ClassInfo& cls);

 private:
  std::shared_ptr<platform::ViewController> hostedContainer(
      const platform::ViewController& controller, const platform::Window& window) const;
  bool isSwiftUIView(const platform::View& view) const;

  platform::Application& application_;
  IsSwiftUIOriginView isSwiftUIOriginView_;
};

}  // namespace vernalo

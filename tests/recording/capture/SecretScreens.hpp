#pragma once
// Small screens holding one person's name or address, for the suites that shoot a screen once per
// person and compare what the emitted frames show: two people of each kind, and a committed key
// window with what a test places on its root view.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Animation.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/graphics/Color.hpp"

namespace vernalo::testing {

inline constexpr platform::Size kSecretWindow{320, 240};
inline constexpr const char* kNameA = "Ann Shopper";
inline constexpr const char* kNameB = "Bob Trader";
inline constexpr const char* kMailA = "ann.shopper@mail.example.com";
inline constexpr const char* kMailB = "bob.trader@post.example.org";

inline std::shared_ptr<const platform::Color> colour(double r, double g, double b) {
  return std::make_shared<const platform::Color>(platform::Color::rgba(r, g, b));
}

// Puts what a screen shows for `secret` on its root view.
using Place = std::function<void(platform::View& root, const std::string& secret)>;

// A committed key window of kSecretWindow, white, with what `place` puts on its root view.
inline std::shared_ptr<platform::Window> secretScreen(const Place& place,
                                                      const std::string& secret) {
  auto window = platform::Window::make(platform::Rect{{0, 0}, kSecretWindow});
  window->setBackgroundColor(colour(1, 1, 1));
  auto root = platform::View::make(platform::Rect{{0, 0}, kSecretWindow});
  window->addSubview(root);
  place(*root, secret);
  window->makeKeyAndVisible();
  platform::Transaction::commit();
  return window;
}

}  // namespace vernalo::testing

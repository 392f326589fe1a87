#pragma once
// Small screens built around one person's private text, for the suites that shoot a screen with
// one secret and again with another (or without) and compare the emitted frames: two people of
// each kind, and a white, committed key window of kSecretWindow points whose root view gets what
// a Place puts on it.
// Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Animation.hpp"
#include "platform/ui/Layer.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/controls/Bars.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "platform/ui/controls/ValueControls.hpp"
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

// Puts what shows `secret` on `root`.
using Place = std::function<void(platform::View& root, const std::string& secret)>;

// A committed key window, white, with what `place` puts on its root view.
inline std::shared_ptr<platform::Window> secretScreen(const Place& place,
                                                      const std::string& secret) {
  auto window = platform::Window::make(platform::Rect{{0, 0}, kSecretWindow});
  window->setBackgroundColor(std::make_shared<const platform::Color>(platform::Color::white()));
  auto root = platform::View::make(platform::Rect{{0, 0}, kSecretWindow});
  window->addSubview(root);
  place(*root, secret);
  window->makeKeyAndVisible();
  platform::Transaction::commit();
  return window;
}

// The texts bars, controls and layers draw themselves, each holding the secret.
namespace secretPlaces {

using platform::Rect;
using platform::View;

inline const Place navigationTitle = [](View& root, const std::string& secret) {
  auto bar = platform::NavigationBar::make(Rect{{0, 20}, {320, 44}});
  bar->setTitle(secret);
  root.addSubview(bar);
};
inline const Place backTitle = [](View& root, const std::string& secret) {
  auto bar = platform::NavigationBar::make(Rect{{0, 20}, {320, 44}});
  bar->setBackTitle(secret);
  root.addSubview(bar);
};
inline const Place toolbarItem = [](View& root, const std::string& secret) {
  root.addSubview(platform::Toolbar::make(Rect{{0, 150}, {320, 44}}, {secret}));
};
inline const Place tabTitle = [](View& root, const std::string& secret) {
  root.addSubview(platform::TabBar::make(Rect{{0, 180}, {320, 49}},
                                         {platform::TabBarItem{secret, std::nullopt}}));
};
inline const Place placeholder = [](View& root, const std::string& secret) {
  auto field = platform::TextField::make(Rect{{10, 80}, {300, 34}});
  field->setPlaceholder(secret);
  root.addSubview(field);
};
inline const Place segmentTitle = [](View& root, const std::string& secret) {
  root.addSubview(platform::SegmentedControl::make(Rect{{10, 120}, {300, 32}}, {secret, "Orders"}));
};
// "Gradient text": the glyphs of a text layer are the visible shape of a filled view.
inline const Place maskingTextLayer = [](View& root, const std::string& secret) {
  auto shaped = View::make(Rect{{10, 60}, {300, 40}});
  shaped->setBackgroundColor(
      std::make_shared<const platform::Color>(platform::Color::rgba(0.1, 0.1, 0.4)));
  auto text = platform::TextLayer::make();
  text->setString(secret);
  text->setFontSize(24);
  text->setFrame(Rect{{0, 0}, {300, 40}});
  shaped->layer()->setMask(text);
  root.addSubview(shaped);
};

}  // namespace secretPlaces
}  // namespace vernalo::testing

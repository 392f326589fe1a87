#pragma once
// One screen of the shop: a view controller of the shop's own class (the screen tracker names the
// screen after it), showing a title bar, lines of text and one button per action. A tap on a
// button (delivered through the platform's touch delivery) runs its action. A line that names a
// person carries the view mask mark, so recordings black it out.
//
// Main-thread object, as every controller.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <vernalo/platform/ui/View.hpp>
#include <vernalo/platform/ui/ViewController.hpp>
#include <vernalo/platform/ui/controls/Button.hpp>

namespace shop {

// Adds the shop's title bar, `title` on the shop's green, across the top of `root` (a screen's
// root view). Main thread.
void addTitleBar(vernalo::platform::View& root, const std::string& title);
// The height of the title bar.
inline constexpr double kTitleBarHeight = 96;

class ShopScreen : public vernalo::platform::ViewController {
 public:
  // One line of text; `personal` when it shows personal data the SDK cannot find by itself (a
  // name, an address).
  struct Line {
    Line(std::string text, bool personal = false) : text(std::move(text)), personal(personal) {}
    Line(const char* text) : text(text) {}
    std::string text;
    bool personal = false;
  };
  // A button's title and what a tap on it does (given the screen the button is on).
  struct Action {
    std::string title;
    std::function<void(ShopScreen& screen)> run;
  };

  // A screen of class `className` (registered as the shop's view-controller subclass).
  static std::shared_ptr<ShopScreen> make(const std::string& className, std::string title,
                                          std::vector<Line> lines, std::vector<Action> actions);
  ShopScreen(std::shared_ptr<const vernalo::platform::ClassInfo> cls, std::string title,
             std::vector<Line> lines, std::vector<Action> actions);

  void loadView() override;

  // The button of action `index` (loads the view); null past the last action.
  std::shared_ptr<vernalo::platform::Button> button(std::size_t index);
  // Replaces the lines shown (the buttons move below them).
  void setLines(std::vector<Line> lines);
  // Hides the buttons (a hidden button takes no touches) or shows them again.
  void setButtonsHidden(bool hidden);

 private:
  // The lines from the top, the buttons below them.
  void placeContent();

  std::vector<Line> lines_;
  std::vector<Action> actions_;
  std::vector<std::shared_ptr<vernalo::platform::View>> lineViews_;
  std::vector<std::shared_ptr<vernalo::platform::Button>> buttons_;
};

}  // namespace shop

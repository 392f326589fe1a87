/*
 * Builds a screen from plain lines and actions and lays it out from top to bottom. loadView()
 * makes the root view and the buttons once, then placeContent() makes the labels and positions the
 * buttons under them. setLines() repeats only that second part, so the buttons and their callbacks
 * survive a change of text.
 */
#include "ShopScreen.hpp"

#include <utility>

#include <vernalo/platform/runtime/ClassInfo.hpp>
#include <vernalo/platform/ui/Screen.hpp>
#include <vernalo/platform/ui/View.hpp>
#include <vernalo/platform/ui/controls/Label.hpp>
#include <vernalo/platform/ui/graphics/Color.hpp>
#include <vernalo/platform/ui/graphics/Font.hpp>

namespace shop {

using namespace vernalo::platform;

namespace {

constexpr double kMargin = 20;
constexpr double kLineHeight = 30;
constexpr double kButtonHeight = 48;
constexpr double kButtonGap = 14;

}  // namespace

// Takes its width from the root's bounds, so the root must have its size before the call.
void addTitleBar(View& root, const std::string& title) {
  const double width = root.bounds().width();
  auto bar = View::make({{0, 0}, {width, kTitleBarHeight}});
  bar->setBackgroundColor(sharedColor(Color::hex(0x1F6F5C)));
  auto heading = Label::make({{kMargin, 44}, {width - 2 * kMargin, 36}}, title);
  heading->setFont(Font::boldSystemFont(24));
  heading->setTextColor(sharedColor(Color::white()));
  bar->addSubview(heading);
  root.addSubview(bar);
}

std::shared_ptr<ShopScreen> ShopScreen::make(const std::string& className, std::string title,
                                             std::vector<Line> lines, std::vector<Action> actions) {
  // The class name is given at run time, so this one C++ class can stand for several controller
  // classes, such as "CartViewController" and "CheckoutViewController".
  auto cls = ClassRegistry::shared().define(className, ClassRegistry::kViewController,
                                            {"com.example.shop"});
  return std::make_shared<ShopScreen>(std::move(cls), std::move(title), std::move(lines),
                                      std::move(actions));
}

ShopScreen::ShopScreen(std::shared_ptr<const ClassInfo> cls, std::string title,
                       std::vector<Line> lines, std::vector<Action> actions)
    : ViewController(std::move(cls)), lines_(std::move(lines)), actions_(std::move(actions)) {
  setTitle(std::move(title));
}

void ShopScreen::loadView() {
  const Rect screen = Screen::main().bounds();
  auto root = View::make({{0, 0}, screen.size});
  root->setBackgroundColor(sharedColor(Color::white()));

  addTitleBar(*root, title());
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    auto button = Button::make();
    button->setConfiguration(ButtonConfiguration::filled());
    button->setTitle(actions_[i].title);
    button->layer()->setCornerRadius(10);
    // The index stays valid because actions_ does not change after construction. An action without
    // a function is skipped, as calling an empty std::function throws.
    button->addAction(ControlEvents::touchUpInside, [this, i](Control&, ControlEvents) {
      if (actions_[i].run) actions_[i].run(*this);
    });
    root->addSubview(button);
    buttons_.push_back(std::move(button));
  }
  setView(root);
  // Only after setView(): placeContent() returns at once while there is no view.
  placeContent();
}

void ShopScreen::placeContent() {
  // Does not load the view itself: lines set before then are just stored, and loadView() places
  // them.
  auto root = viewIfLoaded();
  if (!root) return;
  for (const auto& line : lineViews_) line->removeFromSuperview();
  lineViews_.clear();
  const double width = root->bounds().width() - 2 * kMargin;
  // The first line sits at 96 + 20 = 116. With three lines, y ends at 206, so the first button is
  // at 226 and the second at 226 + 48 + 14 = 288.
  double y = kTitleBarHeight + kMargin;
  for (const auto& line : lines_) {
    auto label = Label::make({{kMargin, y}, {width, kLineHeight}}, line.text);
    label->setFont(Font::systemFont(18));
    if (line.personal) label->setScreenRecordingMask(true);
    root->addSubview(label);
    lineViews_.push_back(std::move(label));
    y += kLineHeight;
  }
  y += kMargin;
  for (const auto& button : buttons_) {
    button->setFrame({{kMargin, y}, {width, kButtonHeight}});
    y += kButtonHeight + kButtonGap;
  }
}

std::shared_ptr<Button> ShopScreen::button(std::size_t index) {
  // Loads the view first, since buttons_ is empty until loadView() has run.
  view();
  return index < buttons_.size() ? buttons_[index] : nullptr;
}

void ShopScreen::setLines(std::vector<Line> lines) {
  lines_ = std::move(lines);
  placeContent();
}

void ShopScreen::setButtonsHidden(bool hidden) {
  // Reaches only buttons already made, so the view must be loaded. Hidden buttons keep their place
  // in the layout.
  for (const auto& button : buttons_) button->setHidden(hidden);
}

}  // namespace shop

// The fixture screens are what they say: the classes readers look for, a secure field drawn as
// bullets, a modal over its presenter, tabs chosen by a tap on the tab bar.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/graphics/BitmapContext.hpp"
#include "platform/ui/graphics/GraphicsContext.hpp"
#include "support/common/FixtureScreens.hpp"
#include "support/common/TouchTestSupport.hpp"

namespace vernalo::platform {
namespace {

using testing::TouchTest;
using Chain = std::vector<std::string>;

// Superclass chain shared by the controls in the table below, nearest superclass first. A
// control's own class is put in front by chainOf.
const Chain kControlChain{"UIControl", "UIView", "UIResponder", "NSObject"};

// Puts `first` ahead of a copy of `rest`: "UISlider" with kControlChain gives UISlider, UIControl,
// UIView, UIResponder, NSObject.
Chain chainOf(const std::string& first, const Chain& rest) {
  Chain out{first};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The pixels of `view` drawn alone at scale 2.
std::vector<std::uint8_t> pixelsOf(View& view) {
  // A 200 by 44 point view gets a 400 by 88 pixel bitmap. What is returned is the encoded PNG, so
  // callers compare whole files byte for byte.
  auto bitmap = BitmapContext::create(static_cast<int>(view.bounds().width() * 2),
                                      static_cast<int>(view.bounds().height() * 2), 2);
  // gtest's ASSERT macros need a void function, so the failure is recorded here and the next line
  // leaves before the bitmap is dereferenced.
  EXPECT_TRUE(bitmap.has_value());
  if (!bitmap) return {};
  // drawHierarchy is given no context, so the bitmap's context has to be pushed before it runs.
  // The guard stays in scope until the function returns.
  GraphicsContext::Pushed pushed((*bitmap)->context());
  EXPECT_TRUE(view.drawHierarchy(view.bounds(), true));
  auto png = (*bitmap)->pngData();
  return png ? *png : std::vector<std::uint8_t>{};
}

TEST_F(TouchTest, TheScreensCarryThePlatformsClassChains) {
  auto login = vernalo::testing::makeLoginScreen();
  auto list = vernalo::testing::makeListScreen({390, 844}, false);
  auto modal = vernalo::testing::makeModalScreen({390, 844}, false);
  auto tabs = vernalo::testing::makeTabsScreen({390, 844}, false);
  // The table holds raw pointers, so the four screens above must outlive it. Each chain runs from
  // the view's own class to the root, and order matters in the comparison.
  const std::vector<std::pair<const View*, Chain>> table{
      {login.password.get(), chainOf("UITextField", kControlChain)},
      {login.signIn.get(), chainOf("UIButton", kControlChain)},
      {login.rememberMe.get(), chainOf("UISwitch", kControlChain)},
      {login.heading.get(), {"UILabel", "UIView", "UIResponder", "NSObject"}},
      {login.navigationBar.get(), {"UINavigationBar", "UIView", "UIResponder", "NSObject"}},
      {list.list.get(), {"UIScrollView", "UIView", "UIResponder", "NSObject"}},
      {modal.body.get(), {"UITextView", "UIScrollView", "UIView", "UIResponder", "NSObject"}},
      {modal.image.get(), {"UIImageView", "UIView", "UIResponder", "NSObject"}},
      {modal.progress.get(), {"UIProgressView", "UIView", "UIResponder", "NSObject"}},
      {modal.spinner.get(), {"UIActivityIndicatorView", "UIView", "UIResponder", "NSObject"}},
      {tabs.segments.get(), chainOf("UISegmentedControl", kControlChain)},
      {tabs.slider.get(), chainOf("UISlider", kControlChain)},
      {tabs.stack.get(), {"UIStackView", "UIView", "UIResponder", "NSObject"}},
      {tabs.picker.get(), {"UIPickerView", "UIView", "UIResponder", "NSObject"}},
      {tabs.birthday.get(), chainOf("UIDatePicker", kControlChain)},
      {tabs.tabBar.get(), {"UITabBar", "UIView", "UIResponder", "NSObject"}},
      {tabs.web.get(), {"WKWebView", "UIView", "UIResponder", "NSObject"}},
  };
  // The class name is added to the message because every row fails on this same line.
  for (const auto& [view, chain] : table) EXPECT_EQ(view->classChain(), chain) << chain.front();
  // Only the selected tab's page is in the window.
  EXPECT_EQ(tabs.segments->window(), tabs.window);
  // The web view's chain was checked above even though its page is in no window.
  EXPECT_FALSE(tabs.web->window());
  EXPECT_EQ(login.controller->classInfo().unqualifiedName, "LoginViewController");
  EXPECT_EQ(tabs.web->classInfo().bundleIdentifier, "com.apple.WebKit");
  EXPECT_TRUE(login.password->isSecureTextEntry());
  EXPECT_EQ(login.password->textContentType(), TextContentType::kPassword);
  EXPECT_EQ(list.titles.size(), 40u);
  EXPECT_EQ(list.titles.back()->text(), "Item 40");
  // Presentation is checked from both sides: the presenter's link to the modal, and the modal's
  // view being in the window.
  EXPECT_EQ(modal.home->presentedViewController(), modal.modal);
  EXPECT_EQ(modal.modal->view()->window(), modal.window);
}

TEST_F(TouchTest, ASecureFieldDrawsOneBulletPerCharacter) {
  auto secure = TextField::make({{0, 0}, {200, 44}});
  // The string is nine bytes long, so a field that counted bytes would draw nine bullets and
  // differ from the eight expected below.
  secure->setText("pa\xC3\x9F word");  // eight characters, one of them two bytes long
  secure->setSecureTextEntry(true);
  auto bullets = TextField::make({{0, 0}, {200, 44}});
  bullets->setText(secureBullets("12345678"));
  auto plain = TextField::make({{0, 0}, {200, 44}});
  plain->setText("pa\xC3\x9F word");
  // All three fields have the same frame, so only the drawn text can make the images differ.
  EXPECT_EQ(pixelsOf(*secure), pixelsOf(*bullets));
  // Guards the equality above, which would also hold if no field drew any text.
  EXPECT_NE(pixelsOf(*secure), pixelsOf(*plain));
}

TEST_F(TouchTest, ATapOnTheTabBarChoosesATabAndKeepsTheBarOnTop) {
  auto tabs = vernalo::testing::makeTabsScreen();
  const auto items = tabs.tabBar->itemFrames();
  // Item frames are in the tab bar's coordinates, while touches are sent in window points. Index 1
  // is the second tab.
  const Point search = tabs.tabBar->convertPointTo(items[1].center(), nullptr);
  send(tabs.window, TouchPhase::began, {search});
  send(tabs.window, TouchPhase::ended, {search});
  // The controller and the bar each report a selection, and the two must agree after the tap.
  EXPECT_EQ(tabs.tabs->selectedIndex(), 1u);
  EXPECT_EQ(tabs.tabBar->selectedIndex(), 1);
  EXPECT_EQ(tabs.search->window(), tabs.window);
  EXPECT_FALSE(tabs.segments->window());
  // The last subview is drawn on top, so a newly shown page must not end up after the bar.
  EXPECT_EQ(tabs.tabs->view()->subviews().back(), tabs.tabBar);
}

TEST_F(TouchTest, TheModalsCloseButtonDismissesIt) {
  auto modal = vernalo::testing::makeModalScreen();
  const Point close = vernalo::testing::centreInWindow(*modal.close);
  send(modal.window, TouchPhase::began, {close});
  send(modal.window, TouchPhase::ended, {close});
  EXPECT_FALSE(modal.home->presentedViewController());
  // The fixture still holds the modal controller after dismissal, so its view can be asked for its
  // window.
  EXPECT_FALSE(modal.modal->view()->window());
}

}  // namespace
}  // namespace vernalo::platform

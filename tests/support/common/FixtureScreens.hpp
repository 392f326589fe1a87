#pragma once
// Five screens built in code, for tests that render, walk or touch a realistic window:
//
//   auto login = vernalo::testing::makeLoginScreen();
//   login.password->text();                       // "hunter2", drawn as bullets
//   Application::shared().sendTouches(login.window, TouchPhase::began, {centre of signIn});
//
// Each builder makes a window of `size` (default: a 390 × 844 phone), gives it a root view
// controller holding the screen, lays it out and, with `show`, makes it key and visible (listed by
// Application::shared(); tests reset the application afterwards). Texts, colours and frames are
// fixed, so drawings of these screens are stable. Main thread only.

#include <memory>
#include <string_view>
#include <vector>

#include "platform/ui/NavigationController.hpp"
#include "platform/ui/TabBarController.hpp"
#include "platform/ui/ViewController.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/controls/Bars.hpp"
#include "platform/ui/controls/Button.hpp"
#include "platform/ui/controls/EffectViews.hpp"
#include "platform/ui/controls/ImageView.hpp"
#include "platform/ui/controls/Indicators.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/controls/PickerView.hpp"
#include "platform/ui/controls/ScrollView.hpp"
#include "platform/ui/controls/StackView.hpp"
#include "platform/ui/controls/TextInputs.hpp"
#include "platform/ui/controls/ValueControls.hpp"

namespace vernalo::testing {

inline constexpr platform::Size kPhoneSize{390, 844};

// A sign-in form: a navigation bar, a heading, an e-mail field, a secure password field (content
// type password), a "Remember me" switch and a "Sign In" button.
struct LoginScreen {
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::ViewController> controller;  // class "FixtureApp.LoginViewController"
  std::shared_ptr<platform::NavigationBar> navigationBar;
  std::shared_ptr<platform::Label> heading;
  std::shared_ptr<platform::TextField> email;
  std::shared_ptr<platform::TextField> password;
  std::shared_ptr<platform::Switch> rememberMe;
  std::shared_ptr<platform::Button> signIn;
};
LoginScreen makeLoginScreen(platform::Size size = kPhoneSize, bool show = true);

// A list of 40 rows ("Item 1" … "Item 40", 56 points each, with a subtitle) in a scroll view under
// a navigation bar.
struct ListScreen {
  static constexpr int kRows = 40;
  static constexpr double kRowHeight = 56;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::ViewController> controller;  // class "FixtureApp.ListViewController"
  std::shared_ptr<platform::NavigationBar> navigationBar;
  std::shared_ptr<platform::ScrollView> list;
  std::vector<std::shared_ptr<platform::Label>> titles;
};
ListScreen makeListScreen(platform::Size size = kPhoneSize, bool show = true);

// A home screen with a "Show details" button, and a page-sheet modal presented over it (without
// animation): a card with a title, a read-only text view, an image, a progress bar, a spinner and
// a "Close" button that dismisses the modal.
struct ModalScreen {
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::ViewController> home;   // class "FixtureApp.HomeViewController"
  std::shared_ptr<platform::ViewController> modal;  // class "FixtureApp.DetailsViewController"
  std::shared_ptr<platform::Button> showDetails;
  std::shared_ptr<platform::Label> modalTitle;
  std::shared_ptr<platform::TextView> body;
  std::shared_ptr<platform::ImageView> image;
  std::shared_ptr<platform::ProgressView> progress;
  std::shared_ptr<platform::ActivityIndicatorView> spinner;
  std::shared_ptr<platform::Button> close;
};
ModalScreen makeModalScreen(platform::Size size = kPhoneSize, bool show = true);

// A tab bar controller with three tabs and a tab bar at the bottom whose taps select them:
// "Home" (a segmented control, a slider and a stack of labels), "Search" (a search field and a
// picker) and "Profile" (an image, a date picker and a web view).
struct TabsScreen {
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::TabBarController> tabs;
  std::vector<std::shared_ptr<platform::ViewController>>
      pages;  // "FixtureApp.HomeTab", "…SearchTab", "…ProfileTab"
  std::shared_ptr<platform::TabBar> tabBar;
  std::shared_ptr<platform::SegmentedControl> segments;
  std::shared_ptr<platform::Slider> slider;
  std::shared_ptr<platform::StackView> stack;
  std::shared_ptr<platform::TextField> search;
  std::shared_ptr<platform::PickerView> picker;
  std::shared_ptr<platform::ImageView> avatar;
  std::shared_ptr<platform::DatePicker> birthday;
  std::shared_ptr<platform::WebView> web;
};
TabsScreen makeTabsScreen(platform::Size size = kPhoneSize, bool show = true);

// A details screen full of personal data, for the tests that check it never reaches a drawing
// or the wire: four labels holding an e-mail address, a card number, a phone number and an IBAN
// (each label's text is the whole line below; the data itself is the constant without "Line");
// a container carrying the unmask mark with a secure field inside; a keypad of the host class
// kPersonalKeypadClass, for mask class rules; a web view; and a host view that draws a text of
// its own (no label, no text layer).
inline constexpr std::string_view kPersonalEmail = "ada.lovelace@example.com";
inline constexpr std::string_view kPersonalEmailLine = "Email ada.lovelace@example.com";
inline constexpr std::string_view kPersonalCard = "4111 1111 1111 1111";  // passes the Luhn check
inline constexpr std::string_view kPersonalCardLine = "Card 4111 1111 1111 1111";
inline constexpr std::string_view kPersonalPhone = "+44 20 7946 0958";
inline constexpr std::string_view kPersonalPhoneLine = "Phone +44 20 7946 0958";
inline constexpr std::string_view kPersonalIban = "GB82 WEST 1234 5698 7654 32";  // right check
inline constexpr std::string_view kPersonalIbanLine = "IBAN GB82 WEST 1234 5698 7654 32";
inline constexpr std::string_view kPersonalSecret = "ada-1815-secret";  // the secure field's text
inline constexpr std::string_view kPersonalDrawnText = "Ada Lovelace, 12 St James's Square";
inline constexpr std::string_view kPersonalKeypadClass = "FixtureApp.PinKeypadView";
inline constexpr std::string_view kPersonalDrawnTextClass = "FixtureApp.AddressLineView";
inline constexpr std::string_view kPersonalWebAddress = "https://example.com/account";

struct PersonalDataScreen {
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::ViewController> controller;  // "FixtureApp.PersonalDataViewController"
  std::shared_ptr<platform::NavigationBar> navigationBar;
  std::shared_ptr<platform::Label> email;
  std::shared_ptr<platform::Label> card;
  std::shared_ptr<platform::Label> phone;
  std::shared_ptr<platform::Label> iban;
  std::shared_ptr<platform::View> unmaskedContainer;    // screenRecordingUnmask on
  std::shared_ptr<platform::TextField> secureField;     // inside unmaskedContainer
  std::shared_ptr<platform::View> keypad;               // class kPersonalKeypadClass
  std::vector<std::shared_ptr<platform::Button>> keys;  // "1", "2", "3", inside keypad
  std::shared_ptr<platform::WebView> web;
  std::shared_ptr<platform::View> drawnText;  // class kPersonalDrawnTextClass, draws its text
};
PersonalDataScreen makePersonalDataScreen(platform::Size size = kPhoneSize, bool show = true);

// The centre of `view` in its window's coordinates (where a test puts a finger to tap it).
platform::Point centreInWindow(const platform::View& view);

}  // namespace vernalo::testing

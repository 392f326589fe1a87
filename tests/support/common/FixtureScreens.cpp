/*
 * Builds the test screens in code: each builder makes a controller with a plain view, hangs fixed
 * controls on that view, puts the controller in a window and returns a struct of shared pointers
 * to the parts a test will touch. The small helpers in the unnamed namespace create a control, add
 * it to the parent they are given and hand it back, so a caller may drop the result and the parent
 * still keeps the control. Most builders place controls with a running `y`, so changing one height
 * or step moves whatever follows it. Windows are laid out before a builder returns, even when they
 * are not shown, so frames can be read at once.
 */
#include "support/common/FixtureScreens.hpp"

#include <string>

#include "platform/runtime/ClassInfo.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "platform/ui/graphics/Image.hpp"
#include "platform/ui/graphics/TextDrawing.hpp"

namespace vernalo::testing {

namespace {

using namespace platform;

constexpr double kTopInset = 47;  // the status bar
// Left and right margin: on the default 390-point width a full-width control is 390 - 2 * 20 = 350
// points wide, from x = 20 to x = 370.
constexpr double kMargin = 20;

// Wraps a colour in the shared, immutable form that the background and text colour setters are
// given here.
std::shared_ptr<const Color> colour(Color c) { return std::make_shared<const Color>(std::move(c)); }

// A controller of the fixture app's own class `name`, with a plain view of `size`.
std::shared_ptr<ViewController> controllerNamed(const std::string& name, Size size) {
  // The registered name gets the app prefix, so "LoginViewController" becomes
  // "FixtureApp.LoginViewController", the name a test looks for. Building the same screen twice
  // defines the same name again.
  auto cls = ClassRegistry::shared().define("FixtureApp." + name, ClassRegistry::kViewController,
                                            ClassFacts{"com.example.fixtures"});
  auto controller = ViewController::make(std::move(cls));
  // The view has its full size from the start, because the builders add children sized from it
  // before there is a window.
  auto view = View::make({{0, 0}, size});
  view->setBackgroundColor(colour(Color::systemBackground()));
  controller->setView(std::move(view));
  return controller;
}

// The root controller goes in before the window is shown and laid out, so its views take part in
// that layout. With `show` false the window is not made key or visible but is still laid out.
// Views added later need another layout.
std::shared_ptr<Window> windowFor(std::shared_ptr<ViewController> root, Size size, bool show) {
  auto window = Window::make(Rect{{0, 0}, size});
  window->setRootViewController(std::move(root));
  if (show) window->makeKeyAndVisible();
  window->layoutIfNeeded();
  return window;
}

// Takes its width from the parent's current bounds, so the parent must already have its size.
// Without `back` the bar is given an empty back title.
std::shared_ptr<NavigationBar> navigationBar(View& parent, const std::string& title,
                                             std::optional<std::string> back = std::nullopt) {
  auto bar =
      NavigationBar::make({{0, kTopInset}, {parent.bounds().width(), NavigationBar::kHeight}});
  bar->setTitle(title);
  bar->setBackTitle(std::move(back));
  parent.addSubview(bar);
  return bar;
}

std::shared_ptr<Label> label(View& parent, Rect frame, const std::string& text, double size = 17,
                             FontWeight weight = FontWeight::regular) {
  auto l = Label::make(frame, text);
  l->setFont(Font::systemFont(size, weight));
  parent.addSubview(l);
  return l;
}

std::shared_ptr<TextField> field(View& parent, Rect frame, const std::string& placeholder) {
  auto f = TextField::make(frame);
  f->setPlaceholder(placeholder);
  f->setBorderStyle(TextField::BorderStyle::roundedRect);
  parent.addSubview(f);
  return f;
}

std::shared_ptr<Button> filledButton(View& parent, Rect frame, const std::string& title) {
  auto b = Button::make(frame);
  b->setTitle(title);
  b->setConfiguration(ButtonConfiguration::filled());
  b->layer()->setCornerRadius(10);
  parent.addSubview(b);
  return b;
}

// A host view that draws a line of text itself, as a custom text field or a card would.
class DrawnTextView final : public View {
 public:
  // The view is registered under a host class name with `overridesDraw` set, which tells the
  // registry about the drawContent override below. Keep the two in step: the flag is stated by
  // hand.
  DrawnTextView(Rect frame, std::string text)
      : View(frame, ClassRegistry::shared().define(
                        kPersonalDrawnTextClass, ClassRegistry::kView,
                        {.bundleIdentifier = "com.example.fixtures", .overridesDraw = true})),
        text_(std::move(text)) {}

  // The text goes straight into the graphics context, so a walk over the view tree finds no label
  // here, just this view and its class.
  void drawContent(GraphicsContext& context, Rect bounds) const override {
    TextStyle style;
    style.font = Font::systemFont(17);
    drawText(context, text_, style, bounds);
  }

 private:
  std::string text_;
};

}  // namespace

Point centreInWindow(const View& view) {
  // The point is the centre of the view's own bounds, converted with nullptr as the target to mean
  // the window. Take it after layout and after any scrolling, since either can move the view.
  return view.convertPointTo(view.bounds().center(), nullptr);
}

LoginScreen makeLoginScreen(Size size, bool show) {
  LoginScreen s;
  s.controller = controllerNamed("LoginViewController", size);
  auto& root = *s.controller->view();
  const double w = size.width - 2 * kMargin;
  // `y` is the top of the next control. Each step is the control's height plus a gap: the heading
  // is 36 high and the step 56, leaving 20 points; the e-mail field is 44 high with the same step,
  // leaving 12.
  double y = kTopInset + NavigationBar::kHeight + 24;
  s.navigationBar = navigationBar(root, "Account");
  s.heading = label(root, {{kMargin, y}, {w, 36}}, "Welcome back", 28, FontWeight::bold);
  y += 56;
  s.email = field(root, {{kMargin, y}, {w, 44}}, "Email");
  s.email->setText("ada@example.com");
  s.email->setTextContentType(TextContentType::kEmailAddress);
  y += 56;
  s.password = field(root, {{kMargin, y}, {w, 44}}, "Password");
  s.password->setSecureTextEntry(true);
  s.password->setTextContentType(TextContentType::kPassword);
  s.password->setText("hunter2");
  y += 64;
  // The label stops 8 points short of the switch, whose right edge lines up with the fields' right
  // edge at `kMargin + w`.
  label(root, {{kMargin, y}, {w - Switch::kSize.width - 8, Switch::kSize.height}}, "Remember me");
  s.rememberMe = Switch::make({kMargin + w - Switch::kSize.width, y});
  s.rememberMe->setOn(true);
  root.addSubview(s.rememberMe);
  y += 56;
  s.signIn = filledButton(root, {{kMargin, y}, {w, 50}}, "Sign In");
  s.window = windowFor(s.controller, size, show);
  return s;
}

// The list fills the window below the navigation bar, and its rows are placed in the scroll view's
// content coordinates, starting at 0.
ListScreen makeListScreen(Size size, bool show) {
  ListScreen s;
  s.controller = controllerNamed("ListViewController", size);
  auto& root = *s.controller->view();
  s.navigationBar = navigationBar(root, "Inbox");
  const double top = kTopInset + NavigationBar::kHeight;
  s.list = ScrollView::make({{0, top}, {size.width, size.height - top}});
  // 40 rows of 56 points make the content 2240 points high, far more than an 844-point window, so
  // the list can scroll vertically. The content is as wide as the list, so there is nothing to
  // scroll sideways.
  s.list->setContentSize({size.width, ListScreen::kRows * ListScreen::kRowHeight});
  root.addSubview(s.list);
  for (int i = 0; i < ListScreen::kRows; ++i) {
    auto row = View::make({{0, i * ListScreen::kRowHeight}, {size.width, ListScreen::kRowHeight}});
    // The row has no background of its own, so it is marked non-opaque and what lies behind it
    // shows through.
    row->setOpaque(false);
    s.list->addSubview(row);
    // Titles are stored in row order with numbering from 1: `titles[0]` reads "Item 1" and
    // `titles[39]` reads "Item 40".
    s.titles.push_back(label(*row, {{kMargin, 6}, {size.width - 2 * kMargin, 24}},
                             "Item " + std::to_string(i + 1), 17, FontWeight::medium));
    auto subtitle = label(*row, {{kMargin, 30}, {size.width - 2 * kMargin, 20}},
                          "Message preview number " + std::to_string(i + 1), 13);
    subtitle->setTextColor(colour(Color::secondaryLabel()));
    // The half-point separator sits inside the row: with 56-point rows it covers 55.5 to 56. It
    // starts at the margin and runs to the right edge of the screen.
    auto line = View::make({{kMargin, ListScreen::kRowHeight - 0.5}, {size.width - kMargin, 0.5}});
    line->setBackgroundColor(colour(Color::separator()));
    row->addSubview(line);
  }
  s.window = windowFor(s.controller, size, show);
  return s;
}

// The home screen and its window come first, because the modal is presented from a controller that
// is already in a window.
ModalScreen makeModalScreen(Size size, bool show) {
  ModalScreen s;
  s.home = controllerNamed("HomeViewController", size);
  auto& home = *s.home->view();
  navigationBar(home, "Home");
  const double w = size.width - 2 * kMargin;
  label(home, {{kMargin, kTopInset + NavigationBar::kHeight + 24}, {w, 30}}, "Today", 22,
        FontWeight::bold);
  s.showDetails = filledButton(home, {{kMargin, kTopInset + NavigationBar::kHeight + 72}, {w, 50}},
                               "Show details");
  s.window = windowFor(s.home, size, show);

  s.modal = controllerNamed("DetailsViewController", size);
  s.modal->setModalPresentationStyle(ViewController::ModalPresentationStyle::pageSheet);
  auto& card = *s.modal->view();
  card.layer()->setCornerRadius(12);
  // From here `y` counts from the top of the card, not the window: title at 20, text at 64, image
  // at 196, progress bar at 372, button at 432.
  double y = 20;
  s.modalTitle = label(card, {{kMargin, y}, {w, 30}}, "Order details", 22, FontWeight::bold);
  y += 44;
  s.body = TextView::make({{kMargin, y}, {w, 120}});
  s.body->setEditable(false);
  s.body->setText("Your order of three items ships tomorrow. Delivery takes two to four days.");
  card.addSubview(s.body);
  y += 132;
  // The image is made at the size of its view, so the aspect-fill mode has nothing to crop or
  // stretch.
  s.image =
      ImageView::make({{kMargin, y}, {w, 160}}, Image::filled({w, 160}, 1, Color::hex(0x8FB8DE)));
  s.image->setContentMode(ImageView::ContentMode::scaleAspectFill);
  card.addSubview(s.image);
  y += 176;
  s.progress = ProgressView::make({{kMargin, y}, {w, 4}});
  s.progress->setProgress(0.6f);
  card.addSubview(s.progress);
  y += 20;
  s.spinner = ActivityIndicatorView::make(ActivityIndicatorView::Style::medium);
  // The spinner is made from a style without a frame, so it is placed by its centre: half the
  // width, and 10 points below `y`.
  s.spinner->setCenter({size.width / 2, y + 10});
  s.spinner->startAnimating();
  card.addSubview(s.spinner);
  y += 40;
  s.close = filledButton(card, {{kMargin, y}, {w, 50}}, "Close");
  // The modal owns its view, which keeps the button and so this action. Capturing the controller
  // strongly would close a cycle and keep the modal alive; if it is gone by the time of a tap, the
  // action does nothing.
  std::weak_ptr<ViewController> modal = s.modal;
  s.close->addAction(ControlEvents::touchUpInside, [modal](Control&, ControlEvents) {
    if (auto m = modal.lock()) m->dismiss(false);
  });
  s.home->present(s.modal, false);
  // A page sheet leaves the top of the presenter showing.
  card.setFrame({{0, kTopInset + 10}, {size.width, size.height - kTopInset - 10}});
  // The layout in windowFor ran before the modal existed, so the window is laid out again with the
  // card in place.
  s.window->layoutIfNeeded();
  return s;
}

TabsScreen makeTabsScreen(Size size, bool show) {
  TabsScreen s;
  const double w = size.width - 2 * kMargin;
  const double top = kTopInset + 24;

  auto home = controllerNamed("HomeTab", size);
  label(*home->view(), {{kMargin, top}, {w, 34}}, "Dashboard", 28, FontWeight::bold);
  s.segments = SegmentedControl::make({{kMargin, top + 50}, {w, 32}}, {"Day", "Week", "Month"});
  s.segments->setSelectedSegmentIndex(1);
  home->view()->addSubview(s.segments);
  s.slider = Slider::make({{kMargin, top + 100}, {w, 34}});
  // The maximum is raised before the value is set, so 2.5 is already within the upper bound when
  // it arrives.
  s.slider->setMaximumValue(10);
  s.slider->setValue(2.5f);
  home->view()->addSubview(s.slider);
  s.stack = StackView::make({{kMargin, top + 150}, {w, 120}});
  s.stack->setAxis(StackView::Axis::vertical);
  s.stack->setSpacing(8);
  // Three labels share 120 points less two gaps of 8, about 34.7 points each. That is why they are
  // made with empty frames.
  s.stack->setDistribution(StackView::Distribution::fillEqually);
  for (const char* text : {"Steps 8,214", "Distance 6.1 km", "Active 47 min"}) {
    s.stack->addArrangedSubview(Label::make({}, text));
  }
  home->view()->addSubview(s.stack);

  auto search = controllerNamed("SearchTab", size);
  s.search = field(*search->view(), {{kMargin, top}, {w, 40}}, "Search");
  s.picker = PickerView::make({{kMargin, top + 60}, {w, 180}});
  s.picker->setComponents({{"Any size", "Small", "Medium", "Large", "Extra large"}});
  // The picker has one component, number 0; row 2 in it is "Medium", counting from 0.
  s.picker->selectRow(2, 0);
  search->view()->addSubview(s.picker);

  auto profile = controllerNamed("ProfileTab", size);
  s.avatar = ImageView::make({{size.width / 2 - 48, top}, {96, 96}},
                             Image::filled({96, 96}, 1, Color::hex(0xE0A458)));
  // Half of the 96-point side turns the square into a circle. Clipping is needed as well, since a
  // corner radius alone does not cut the image.
  s.avatar->layer()->setCornerRadius(48);
  s.avatar->setClipsToBounds(true);
  profile->view()->addSubview(s.avatar);
  s.birthday = DatePicker::make({{kMargin, top + 120}, {w, 40}});
  s.birthday->setMode(DatePicker::Mode::date);
  // A fixed offset from the clock's epoch, rather than the current time, keeps the picker's
  // drawing the same from run to run.
  s.birthday->setDate(std::chrono::system_clock::time_point{} + std::chrono::seconds(631152000));
  profile->view()->addSubview(s.birthday);
  s.web = WebView::make({{kMargin, top + 180}, {w, 240}});
  s.web->load("https://example.com/profile");
  profile->view()->addSubview(s.web);

  // The order matters: the selection handler uses the tapped item's index as the page index, so
  // these must match the bar's Home, Search, Profile items.
  s.pages = {home, search, profile};
  s.tabs = TabBarController::make(s.pages);
  auto container = s.tabs->view();
  container->setFrame({{0, 0}, size});
  s.tabBar = TabBar::make({{0, size.height - 83}, {size.width, 83}},
                          {{"Home", Image::systemSymbol("house", 24)},
                           {"Search", Image::systemSymbol("magnifyingglass", 24)},
                           {"Profile", Image::systemSymbol("person", 24)}});
  container->addSubview(s.tabBar);
  // The container keeps the bar and the bar keeps its handler, so strong captures of either object
  // would form a cycle. The handler gives up if one of them is gone.
  std::weak_ptr<TabBarController> tabs = s.tabs;
  std::weak_ptr<TabBar> weakBar = s.tabBar;
  s.tabBar->setSelectionHandler([tabs, weakBar](TabBar&, int index) {
    auto t = tabs.lock();
    auto bar = weakBar.lock();
    if (!t || !bar) return;
    t->setSelectedIndex(static_cast<std::size_t>(index));
    // The page just shown goes on top of the container's views: the bar stays above it.
    if (auto parent = bar->superview()) parent->bringSubviewToFront(*bar);
  });
  s.window = windowFor(s.tabs, size, show);
  // Layout can put the first page's view into the container above the bar, so the bar is raised
  // again once the window is ready.
  container->bringSubviewToFront(*s.tabBar);
  return s;
}

PersonalDataScreen makePersonalDataScreen(Size size, bool show) {
  PersonalDataScreen s;
  s.controller = controllerNamed("PersonalDataViewController", size);
  auto& root = *s.controller->view();
  const double w = size.width - 2 * kMargin;
  double y = kTopInset + NavigationBar::kHeight + 16;
  s.navigationBar = navigationBar(root, "Details");
  s.email = label(root, {{kMargin, y}, {w, 24}}, std::string(kPersonalEmailLine));
  y += 32;
  s.card = label(root, {{kMargin, y}, {w, 24}}, std::string(kPersonalCardLine));
  y += 32;
  s.phone = label(root, {{kMargin, y}, {w, 24}}, std::string(kPersonalPhoneLine));
  y += 32;
  s.iban = label(root, {{kMargin, y}, {w, 24}}, std::string(kPersonalIbanLine));
  y += 40;

  // The 64-point container fits the 44-point field with 10 points on each side. The field is added
  // to the container, not the root, so it sits under the unmask mark while being secure itself.
  s.unmaskedContainer = View::make({{kMargin, y}, {w, 64}});
  s.unmaskedContainer->setBackgroundColor(colour(Color::secondarySystemBackground()));
  s.unmaskedContainer->setScreenRecordingUnmask(true);
  root.addSubview(s.unmaskedContainer);
  s.secureField = field(*s.unmaskedContainer, {{10, 10}, {w - 20, 44}}, "PIN");
  s.secureField->setSecureTextEntry(true);
  s.secureField->setText(std::string(kPersonalSecret));
  y += 80;

  s.keypad = View::make({{kMargin, y}, {w, 56}}, ClassRegistry::shared().define(
                                                     kPersonalKeypadClass, ClassRegistry::kView,
                                                     {.bundleIdentifier = "com.example.fixtures"}));
  s.keypad->setBackgroundColor(colour(Color::systemBackground()));
  root.addSubview(s.keypad);
  // Three keys and two 8-point gaps fill the keypad exactly: at w = 350 each key is about 111.3
  // wide, and they start at 0, 119.3 and 238.7.
  const double keyWidth = (w - 16) / 3;
  for (int i = 0; i < 3; ++i) {
    s.keys.push_back(
        filledButton(*s.keypad, {{i * (keyWidth + 8), 4}, {keyWidth, 48}}, std::to_string(i + 1)));
  }
  y += 72;

  // Made directly with make_shared, and held in the struct as a plain View because its class is
  // private to this source.
  auto drawn =
      std::make_shared<DrawnTextView>(Rect{{kMargin, y}, {w, 30}}, std::string(kPersonalDrawnText));
  root.addSubview(drawn);
  s.drawnText = drawn;
  y += 46;

  s.web = WebView::make({{kMargin, y}, {w, 200}});
  s.web->load(std::string(kPersonalWebAddress));
  root.addSubview(s.web);
  s.window = windowFor(s.controller, size, show);
  return s;
}

}  // namespace vernalo::testing

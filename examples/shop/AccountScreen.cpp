#include "AccountScreen.hpp"

#include <utility>

#include <vernalo/platform/runtime/ClassInfo.hpp>
#include <vernalo/platform/ui/Layer.hpp>
#include <vernalo/platform/ui/Screen.hpp>
#include <vernalo/platform/ui/View.hpp>
#include <vernalo/platform/ui/controls/Label.hpp>
#include <vernalo/platform/ui/graphics/Color.hpp>
#include <vernalo/platform/ui/graphics/Font.hpp>

#include "ShopScreen.hpp"

namespace shop {

using namespace vernalo::platform;

namespace {

constexpr double kMargin = 20;
constexpr double kLineHeight = 34;

std::shared_ptr<Label> line(View& parent, double y, std::string text, double size = 18) {
  auto label = Label::make({{kMargin, y}, {parent.bounds().width() - 2 * kMargin, kLineHeight}},
                           std::move(text));
  label->setFont(Font::systemFont(size));
  parent.addSubview(label);
  return label;
}

}  // namespace

std::shared_ptr<AccountScreen> AccountScreen::make(Shopper shopper) {
  return std::make_shared<AccountScreen>(
      ClassRegistry::shared().define("AccountViewController", ClassRegistry::kViewController,
                                     {"com.example.shop"}),
      std::move(shopper));
}

AccountScreen::AccountScreen(std::shared_ptr<const ClassInfo> cls, Shopper shopper)
    : ViewController(std::move(cls)), shopper_(std::move(shopper)) {
  setTitle("Account");
}

void AccountScreen::loadView() {
  const Rect screen = Screen::main().bounds();
  auto root = View::make({{0, 0}, screen.size});
  root->setBackgroundColor(sharedColor(Color::white()));

  addTitleBar(*root, title());

  double y = kTitleBarHeight + kMargin;
  // Only the shop knows that this line names a person: it marks it.
  line(*root, y, shopper_.fullName + ", member since 2019")->setScreenRecordingMask(true);
  line(*root, y += kLineHeight, "Email " + shopper_.email);
  line(*root, y += kLineHeight, "Card " + shopper_.card);
  line(*root, y += kLineHeight, "Phone " + shopper_.phone);
  line(*root, y += kLineHeight + 10, "Password", 14);

  password_ = TextField::make({{kMargin, y += 26}, {screen.width() - 2 * kMargin, 44}});
  password_->setBorderStyle(TextField::BorderStyle::roundedRect);
  password_->setSecureTextEntry(true);
  password_->setTextContentType(TextContentType::kPassword);
  password_->setText(shopper_.password);
  root->addSubview(password_);

  // The loyalty card: the shop's own view class, with the member's name and number on it. The
  // shop marks it itself, so it stays hidden also from a service whose rules do not list its class.
  auto card = View::make({{kMargin, y += 64}, {screen.width() - 2 * kMargin, 150}},
                         ClassRegistry::shared().define(kLoyaltyCardClass, ClassRegistry::kView,
                                                        {"com.example.shop"}));
  card->setScreenRecordingMask(true);
  card->setBackgroundColor(sharedColor(Color::hex(0xE8A33D)));
  card->layer()->setCornerRadius(14);
  auto cardTitle = Label::make({{16, 14}, {300, 30}}, "Shoe Club Gold");
  cardTitle->setFont(Font::boldSystemFont(20));
  card->addSubview(cardTitle);
  card->addSubview(Label::make({{16, 60}, {300, 26}}, shopper_.fullName));
  card->addSubview(Label::make({{16, 96}, {300, 26}}, "Member " + shopper_.loyaltyNumber));
  root->addSubview(card);

  line(*root, y += 170, "Points and orders are kept for 24 months.", 14);
  shoeSize_ = line(*root, y + kLineHeight, "Shoe size 41");
  setView(root);
}

std::shared_ptr<TextField> AccountScreen::passwordField() {
  view();
  return password_;
}

void AccountScreen::setShoeSize(const std::string& size) {
  view();
  shoeSize_->setText("Shoe size " + size);
  // A new text takes a new layout, as on the phone; the layout pass is what recording watches.
  shoeSize_->setNeedsLayout();
  view()->layoutIfNeeded();
}

}  // namespace shop

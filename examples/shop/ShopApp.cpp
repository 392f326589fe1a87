/*
 * Leads the shopper from the catalogue to a placed order. Each step pushes a screen whose button
 * callbacks call the next step, except placeOrder(), which rewrites the checkout screen in place.
 * The steps share the cart and the navigation controller that show() makes, so show() must come
 * first. The callbacks hold a plain `this`, so the app object must outlive the taps on its
 * screens.
 */
#include "ShopApp.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include <vernalo/VernaloSDK.hpp>

namespace shop {

using namespace vernalo;

namespace {

// 89.5 and "EUR" give "89.50 EUR"; a result longer than 63 characters is cut to fit.
std::string money(double amount, const std::string& currency) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %s", amount, currency.c_str());
  return text;
}

VernaloItem itemOf(const Product& product) {
  return VernaloItem(product.id, product.name, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, "Acme", "Shoes", std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt, product.price, 1, std::nullopt);
}

// One item for each entry, without merging: the same shoe added twice gives two items.
std::vector<VernaloItem> itemsOf(const std::vector<Product>& products) {
  std::vector<VernaloItem> items;
  for (const auto& product : products) items.push_back(itemOf(product));
  return items;
}

}  // namespace

// The SDK answers on the main thread, where the shop must not wait for it: the answer is counted.
template <class E>
void ShopApp::log(const char* what, const E& event) {
  // Counted before the event is handed over, so an answer can never take the count below zero. The
  // callback keeps the counter alive through its own shared pointer, but `what` only as a bare
  // pointer: pass a string literal.
  ++*unanswered_;
  Vernalo::shared().logEvent(
      event, [what, unanswered = unanswered_](const std::optional<APIError>& refused) {
        if (refused) {
          std::printf("shop: %s refused: %s\n", what, refused->detail().c_str());
        } else {
          std::printf("shop: %s logged\n", what);
        }
        // Flushed before the count falls, so whoever waits for zero finds the lines already
        // written.
        std::fflush(stdout);
        --*unanswered;
      });
}

ShopApp::ShopApp(std::vector<Product> products, Shopper shopper)
    : products_(std::move(products)), shopper_(std::move(shopper)) {}

void ShopApp::show() {
  std::vector<ShopScreen::Line> lines = {"Shoes for every weather", ""};
  std::vector<ShopScreen::Action> actions;
  for (const auto& product : products_) {
    // The callback copies the product, because the loop's reference is gone by the time of a tap.
    actions.push_back({product.name + "   " + money(product.price, product.currency),
                       [this, product](ShopScreen&) { openProduct(product); }});
  }
  auto catalogue = ShopScreen::make("CatalogueViewController", "Catalogue", std::move(lines),
                                    std::move(actions));
  window_ = platform::Window::make();
  navigation_ = platform::NavigationController::make(catalogue);
  window_->setRootViewController(navigation_);
  window_->makeKeyAndVisible();
}

std::shared_ptr<platform::ViewController> ShopApp::topController() const {
  return navigation_ ? navigation_->topViewController() : nullptr;
}

std::shared_ptr<ShopScreen> ShopApp::topScreen() const {
  // The cast gives null for the account screen, which is a view controller but no ShopScreen, and
  // also before show().
  return std::dynamic_pointer_cast<ShopScreen>(topController());
}

void ShopApp::openProduct(const Product& product) {
  log("view item",
      VernaloEventECommerceViewItem({itemOf(product)}, product.price, product.currency, {}));
  auto screen = ShopScreen::make(
      "ProductViewController", product.name,
      {product.name, "Article " + product.id, "Price " + money(product.price, product.currency), "",
       "Sizes 38 to 46, in stock"},
      {{"Add to cart", [this, product](ShopScreen&) { addToCart(product); }}});
  navigation_->pushViewController(screen, false);
}

void ShopApp::addToCart(const Product& product) {
  // Added first, so that the total below includes it. The event carries this product's price
  // alone: with 89.50 in the cart and a product of 60.00 added, the event says 60.00 and the
  // screen 149.50.
  cart_.push_back(product);
  log("add to cart",
      VernaloEventECommerceAddToCart({itemOf(product)}, product.price, product.currency, {}));
  std::vector<ShopScreen::Line> lines;
  for (const auto& p : cart_)
    lines.emplace_back("1 x " + p.name + "   " + money(p.price, p.currency));
  lines.emplace_back("");
  lines.emplace_back("Total " + money(cartTotal(), product.currency));
  // The lines are fixed when the screen is made, so a cart screen further down the stack keeps
  // showing the cart as it was then.
  auto screen = ShopScreen::make("CartViewController", "Cart", std::move(lines),
                                 {{"Checkout", [this](ShopScreen&) { checkout(); }}});
  navigation_->pushViewController(screen, false);
}

void ShopApp::checkout() {
  // front() on an empty vector is undefined, so an empty cart falls back to "EUR".
  const std::string currency = cart_.empty() ? "EUR" : cart_.front().currency;
  log("begin checkout",
      VernaloEventECommerceBeginCheckout(itemsOf(cart_), cartTotal(), currency, std::nullopt, {}));
  auto screen =
      ShopScreen::make("CheckoutViewController", "Checkout",
                       {{"Deliver to: " + shopper_.firstName + ", " + shopper_.address, true},
                        "Pay by card",
                        "",
                        {"To pay " + money(cartTotal(), currency)}},
                       {{"Place order", [this](ShopScreen& shown) { placeOrder(shown); }},
                        {"My account", [this](ShopScreen&) { openAccount(); }}});
  navigation_->pushViewController(screen, false);
}

void ShopApp::placeOrder(ShopScreen& checkoutScreen) {
  const std::string currency = cart_.empty() ? "EUR" : cart_.front().currency;
  log("purchase", VernaloEventRevenuePurchase(currency, "card", std::nullopt, std::nullopt,
                                              "order-1001", itemsOf(cart_), {}));
  // Only the text changes here; the screen keeps its buttons and its place on the navigation
  // stack.
  checkoutScreen.setLines({{"Thank you, " + shopper_.firstName + "!", true},
                           "",
                           "Order order-1001 is placed:",
                           {money(cartTotal(), currency) + " paid by card"}});
  // Must come last: the event's items and the amount shown are both read from the cart.
  cart_.clear();
}

void ShopApp::openAccount() {
  // A new screen each time, so account() gives the one opened last.
  account_ = AccountScreen::make(shopper_);
  navigation_->pushViewController(account_, false);
}

double ShopApp::cartTotal() const {
  double total = 0;
  for (const auto& product : cart_) total += product.price;
  return total;
}

}  // namespace shop

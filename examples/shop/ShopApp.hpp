#pragma once
// The shop as a shopper sees it: a window whose navigation controller starts at the catalogue and
// pushes the product, the cart, the checkout and the shopper's account as the shopper's taps ask.
// Each tap that means something to the business logs its catalogue event (view item, add to cart,
// begin checkout, purchase); the screens themselves are seen by the SDK's screen tracker, not
// logged here. The shopper's name and address are marked for recordings to mask where they show.
//
// Main-thread object: made, shown and tapped on the main thread.

#include <atomic>
#include <memory>
#include <vector>

#include <vernalo/platform/ui/NavigationController.hpp>
#include <vernalo/platform/ui/Window.hpp>

#include "AccountScreen.hpp"
#include "Products.hpp"
#include "ShopScreen.hpp"
#include "Shopper.hpp"

namespace shop {

class ShopApp {
 public:
  ShopApp(std::vector<Product> products, Shopper shopper);

  // Makes the window, with the catalogue at the root of its navigation controller, key and visible.
  void show();
  const std::shared_ptr<vernalo::platform::Window>& window() const { return window_; }
  // The controller on top of the navigation stack (null before show()).
  std::shared_ptr<vernalo::platform::ViewController> topController() const;
  // The top controller when it is one of the shop's screens with buttons, else null.
  std::shared_ptr<ShopScreen> topScreen() const;
  // The account screen once the shopper opened it, else null.
  const std::shared_ptr<AccountScreen>& account() const { return account_; }
  // Events logged whose answer has not come yet (an answer without an error: durably queued).
  // Any thread.
  int unansweredEvents() const { return unanswered_->load(); }

 private:
  void openProduct(const Product& product);
  void addToCart(const Product& product);
  void checkout();
  void placeOrder(ShopScreen& checkoutScreen);
  void openAccount();
  double cartTotal() const;
  template <class E>
  void log(const char* what, const E& event);

  std::vector<Product> products_;
  Shopper shopper_;
  std::vector<Product> cart_;
  std::shared_ptr<vernalo::platform::Window> window_;
  std::shared_ptr<vernalo::platform::NavigationController> navigation_;
  std::shared_ptr<AccountScreen> account_;
  // Shared with the answers, which may come after the app is gone.
  std::shared_ptr<std::atomic<int>> unanswered_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace shop

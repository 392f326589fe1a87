#pragma once
// The shopper's account: personal data a recording must never show. The shopper's name, which no
// scan can tell from any other text, carries the view mask mark, as a careful app marks its
// personal views; an e-mail address, a card number and a phone number are plain labels (the
// recording's personal-data scan finds and hides them); the account password sits in a secure
// field (always hidden); and the loyalty card, a view of the shop's own class kLoyaltyCardClass,
// carries the view mask mark as well (the demo collector's privacy rules also list its class as
// masked, but the shop does not rely on a service's rules for its own member's card). Below them,
// the shoe size the shopper may edit: nothing personal.
//
// Main-thread object, as every controller.

#include <memory>
#include <string>

#include <vernalo/platform/ui/ViewController.hpp>
#include <vernalo/platform/ui/controls/Label.hpp>
#include <vernalo/platform/ui/controls/TextInputs.hpp>

#include "Shopper.hpp"

namespace shop {

inline constexpr const char* kLoyaltyCardClass = "ShopLoyaltyCardView";

class AccountScreen : public vernalo::platform::ViewController {
 public:
  static std::shared_ptr<AccountScreen> make(Shopper shopper);
  AccountScreen(std::shared_ptr<const vernalo::platform::ClassInfo> cls, Shopper shopper);

  void loadView() override;

  // The password field (loads the view).
  std::shared_ptr<vernalo::platform::TextField> passwordField();
  // The shopper changes the shoe size shown (loads the view).
  void setShoeSize(const std::string& size);

 private:
  Shopper shopper_;
  std::shared_ptr<vernalo::platform::TextField> password_;
  std::shared_ptr<vernalo::platform::Label> shoeSize_;
};

}  // namespace shop

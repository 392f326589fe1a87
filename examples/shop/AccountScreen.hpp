#pragma once
// The shopper's account: personal data a recording must never show. An e-mail address, a card
// number and a phone number as plain labels (the recording's personal-data scan hides them), the
// account password in a secure field (always hidden), and the loyalty card, a view of the shop's
// own class kLoyaltyCardClass that the collection server's privacy rules list as masked.
//
// Main-thread object, as every controller.

#include <memory>
#include <string>

#include <vernalo/platform/ui/ViewController.hpp>
#include <vernalo/platform/ui/controls/TextInputs.hpp>

namespace shop {

// The personal data on the screen (the lines show them after a caption).
inline constexpr const char* kAccountEmail = "ann.shopper@example.com";
inline constexpr const char* kAccountCard = "4111 1111 1111 1111";  // passes the Luhn check
inline constexpr const char* kAccountPhone = "+49 30 2847 1965";
inline constexpr const char* kAccountPassword = "ann-1991-secret";
inline constexpr const char* kLoyaltyCardClass = "ShopLoyaltyCardView";

class AccountScreen : public vernalo::platform::ViewController {
 public:
  static std::shared_ptr<AccountScreen> make();
  explicit AccountScreen(std::shared_ptr<const vernalo::platform::ClassInfo> cls);

  void loadView() override;

  // The password field (loads the view).
  std::shared_ptr<vernalo::platform::TextField> passwordField();

 private:
  std::shared_ptr<vernalo::platform::TextField> password_;
};

}  // namespace shop

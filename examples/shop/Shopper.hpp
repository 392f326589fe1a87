#pragma once
// The shopper whose personal data the shop shows: on the checkout (the delivery address and, once
// the order is placed, a greeting by name) and on the account screen (name, e-mail, card, phone,
// password, loyalty card). None of it may reach a screen recording.
//
// Two shoppers exist so that a run of the shop can be compared with a run for the other one: a
// recording that hides every personal view is the same picture for both.

#include <string>

namespace shop {

struct Shopper {
  std::string firstName;
  std::string fullName;
  std::string email;
  std::string card;  // passes the Luhn check
  std::string phone;
  std::string password;
  std::string loyaltyNumber;
  std::string address;

  // Ann, the shop's usual shopper.
  static Shopper ann() {
    return {"Ann",
            "Ann Shopper",
            "ann.shopper@example.com",
            "4111 1111 1111 1111",
            "+49 30 2847 1965",
            "ann-1991-secret",
            "7731 0042 9918",
            "Example Street 1"};
  }
  // Another shopper, every personal datum different.
  static Shopper ben() {
    return {"Ben",
            "Ben Oakridge",
            "ben.oakridge@example.org",
            "5500 0000 0000 0004",
            "+44 20 7946 0321",
            "oak-ben-2002",
            "4410 9983 1207",
            "Harbour Lane 27"};
  }
};

}  // namespace shop

/*
 * Holds a user's facts and keeps email and phone number as SHA-256 digests while isPIIHashed_ is
 * set. Constructors store the values and then hash them in place; setters hash before they store.
 * A digest cannot be turned back, so clearing the flag leaves it as it is.
 */
#include <vernalo/User.hpp>

#include "platform/foundation/Sha256.hpp"

namespace vernalo {

std::string User::sha256(const std::string& text) { return platform::Sha256::hexDigest(text); }

User::User(std::optional<std::string> userId, std::optional<std::int64_t> gender,
           std::optional<std::int64_t> yearOfBirth, std::optional<std::string> displayName,
           std::optional<std::string> email, std::optional<std::string> phoneNumber,
           bool isPIIHashed, std::optional<std::map<std::string, std::string>> other)
    : userId_(std::move(userId)),
      gender_(gender),
      yearOfBirth_(yearOfBirth),
      displayName_(std::move(displayName)),
      email_(std::move(email)),
      phoneNumber_(std::move(phoneNumber)),
      isPIIHashed_(isPIIHashed),
      other_(std::move(other)) {
  hashHeldIdentifiers();
}

// Turns the enum into its number and delegates, so hashing runs once, in the other constructor.
User::User(std::optional<std::string> userId, std::optional<UserGender> gender,
           std::optional<std::int64_t> yearOfBirth, std::optional<std::string> displayName,
           std::optional<std::string> email, std::optional<std::string> phoneNumber,
           bool isPIIHashed, std::optional<std::map<std::string, std::string>> other)
    : User(std::move(userId),
           gender ? std::optional<std::int64_t>(static_cast<std::int64_t>(*gender)) : std::nullopt,
           yearOfBirth, std::move(displayName), std::move(email), std::move(phoneNumber),
           isPIIHashed, std::move(other)) {}

// Hashes whatever is held, digests included, so it must run once per switch-on and not on values
// already hashed.
void User::hashHeldIdentifiers() {
  if (!isPIIHashed_) return;
  if (email_) email_ = sha256(*email_);
  if (phoneNumber_) phoneNumber_ = sha256(*phoneNumber_);
}

void User::setEmail(std::optional<std::string> value) {
  if (value && isPIIHashed_) value = sha256(*value);
  email_ = std::move(value);
}

void User::setPhoneNumber(std::optional<std::string> value) {
  if (value && isPIIHashed_) value = sha256(*value);
  phoneNumber_ = std::move(value);
}

void User::setIsPIIHashed(bool value) {
  // Setting true while already true must not hash the digests again.
  const bool turningOn = value && !isPIIHashed_;
  isPIIHashed_ = value;
  if (turningOn) hashHeldIdentifiers();
}

}  // namespace vernalo

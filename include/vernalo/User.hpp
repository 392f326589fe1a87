#pragma once
// The host app's user profile, sent with every start request.
//
// Personal identifiers: while isPIIHashed() is true, email and phoneNumber hold only lower-case
// hexadecimal SHA-256 digests of the UTF-8 text (no trimming, no case folding). The constructors
// and the setters hash what they are given, and switching the flag on hashes what is held, so a
// profile that says it is hashed never carries an address or number in clear. Switching the flag
// off keeps the digests (nothing can be un-hashed).
//
// A User carries no lock: the facade hands the start body a copy taken on one thread.
//
// Wire form: the members in field order, each only when present; "isPIIHashed" always. Read back,
// a profile whose flag is true and whose e-mail or phone number is not already a digest is hashed,
// so the invariant holds for every User.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <vernalo/Export.hpp>
#include <vernalo/SdkConfiguration.hpp>

namespace vernalo {

class VERNALO_EXPORT User {
 public:
  // Every optional field empty, isPIIHashed true.
  User() = default;

  // Number form: gender and yearOfBirth as any integers the app supplies.
  User(std::optional<std::string> userId, std::optional<std::int64_t> gender,
       std::optional<std::int64_t> yearOfBirth, std::optional<std::string> displayName,
       std::optional<std::string> email, std::optional<std::string> phoneNumber, bool isPIIHashed,
       std::optional<std::map<std::string, std::string>> other);

  // Gender form: a present gender is kept as its raw value (0 female, 1 male).
  User(std::optional<std::string> userId, std::optional<UserGender> gender,
       std::optional<std::int64_t> yearOfBirth, std::optional<std::string> displayName,
       std::optional<std::string> email, std::optional<std::string> phoneNumber, bool isPIIHashed,
       std::optional<std::map<std::string, std::string>> other);

  const std::optional<std::string>& userId() const { return userId_; }
  const std::optional<std::int64_t>& gender() const { return gender_; }
  const std::optional<std::int64_t>& yearOfBirth() const { return yearOfBirth_; }
  const std::optional<std::string>& displayName() const { return displayName_; }
  const std::optional<std::string>& email() const { return email_; }
  const std::optional<std::string>& phoneNumber() const { return phoneNumber_; }
  bool isPIIHashed() const { return isPIIHashed_; }
  const std::optional<std::map<std::string, std::string>>& other() const { return other_; }

  void setUserId(std::optional<std::string> value) { userId_ = std::move(value); }
  void setGender(std::optional<std::int64_t> value) { gender_ = value; }
  void setYearOfBirth(std::optional<std::int64_t> value) { yearOfBirth_ = value; }
  void setDisplayName(std::optional<std::string> value) { displayName_ = std::move(value); }
  // Stored as its digest while isPIIHashed() is true.
  void setEmail(std::optional<std::string> value);
  // Stored as its digest while isPIIHashed() is true.
  void setPhoneNumber(std::optional<std::string> value);
  // Turning the flag on hashes the e-mail and phone number held in clear.
  void setIsPIIHashed(bool value);
  void setOther(std::optional<std::map<std::string, std::string>> value) {
    other_ = std::move(value);
  }

  // Lower-case hexadecimal SHA-256 of the UTF-8 bytes, 64 characters.
  static std::string sha256(const std::string& text);

  bool operator==(const User&) const = default;

 private:
  template <class>
  friend struct WireForm;  // reads a profile as it was written

  void hashHeldIdentifiers();

  std::optional<std::string> userId_;
  std::optional<std::int64_t> gender_;
  std::optional<std::int64_t> yearOfBirth_;
  std::optional<std::string> displayName_;
  std::optional<std::string> email_;
  std::optional<std::string> phoneNumber_;
  bool isPIIHashed_ = true;
  std::optional<std::map<std::string, std::string>> other_;
};

}  // namespace vernalo

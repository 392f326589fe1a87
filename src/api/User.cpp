#include <vernalo/User.hpp>

#include "json/Json.hpp"
#include "platform/foundation/Sha256.hpp"

namespace vernalo {
namespace {

bool isDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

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

User::User(std::optional<std::string> userId, std::optional<UserGender> gender,
           std::optional<std::int64_t> yearOfBirth, std::optional<std::string> displayName,
           std::optional<std::string> email, std::optional<std::string> phoneNumber,
           bool isPIIHashed, std::optional<std::map<std::string, std::string>> other)
    : User(std::move(userId),
           gender ? std::optional<std::int64_t>(static_cast<std::int64_t>(*gender)) : std::nullopt,
           yearOfBirth, std::move(displayName), std::move(email), std::move(phoneNumber),
           isPIIHashed, std::move(other)) {}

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
  const bool turningOn = value && !isPIIHashed_;
  isPIIHashed_ = value;
  if (turningOn) hashHeldIdentifiers();
}

json::Json User::toJson() const {
  json::Json out = json::objectWithCapacity(8);
  if (userId_) out["userId"] = *userId_;
  if (gender_) out["gender"] = *gender_;
  if (yearOfBirth_) out["yearOfBirth"] = *yearOfBirth_;
  if (displayName_) out["displayName"] = *displayName_;
  if (email_) out["email"] = *email_;
  if (phoneNumber_) out["phoneNumber"] = *phoneNumber_;
  out["isPIIHashed"] = isPIIHashed_;
  if (other_) out["other"] = json::encodeValue(*other_);
  return out;
}

json::Decoded<User> User::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  User out;
  VERNALO_JSON_READ(out.userId_, reader->optional<std::string>("userId"));
  VERNALO_JSON_READ(out.gender_, reader->optional<std::int64_t>("gender"));
  VERNALO_JSON_READ(out.yearOfBirth_, reader->optional<std::int64_t>("yearOfBirth"));
  VERNALO_JSON_READ(out.displayName_, reader->optional<std::string>("displayName"));
  VERNALO_JSON_READ(out.email_, reader->optional<std::string>("email"));
  VERNALO_JSON_READ(out.phoneNumber_, reader->optional<std::string>("phoneNumber"));
  out.isPIIHashed_ = reader->lenient<bool>("isPIIHashed").value_or(false);
  using Other = std::map<std::string, std::string>;
  VERNALO_JSON_READ(out.other_, reader->optional<Other>("other"));
  if (out.isPIIHashed_) {
    if (out.email_ && !isDigest(*out.email_)) out.email_ = sha256(*out.email_);
    if (out.phoneNumber_ && !isDigest(*out.phoneNumber_))
      out.phoneNumber_ = sha256(*out.phoneNumber_);
  }
  return out;
}

}  // namespace vernalo

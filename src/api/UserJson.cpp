/*
 * Converts a User to and from JSON on its private members, going round the setters because with
 * the flag set these would hash an already hashed value again. Empty members are left out when
 * writing; reading hashes plain identifiers once the flag is known.
 */
#include "api/UserJson.hpp"

namespace vernalo {
namespace {

// Matches exactly 64 lowercase hex digits; a digest with uppercase letters does not match and is
// hashed like plain text.
bool isDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

json::Json WireForm<User>::toJson(const User& user) {
  json::Json out = json::objectWithCapacity(8);
  if (user.userId_) out["userId"] = *user.userId_;
  if (user.gender_) out["gender"] = *user.gender_;
  if (user.yearOfBirth_) out["yearOfBirth"] = *user.yearOfBirth_;
  if (user.displayName_) out["displayName"] = *user.displayName_;
  if (user.email_) out["email"] = *user.email_;
  if (user.phoneNumber_) out["phoneNumber"] = *user.phoneNumber_;
  out["isPIIHashed"] = user.isPIIHashed_;
  if (user.other_) out["other"] = json::encodeValue(*user.other_);
  return out;
}

json::Decoded<User> WireForm<User>::fromJson(const json::Json& value, const std::string& path) {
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
  VERNALO_JSON_READ(out.other_, (reader->optional<std::map<std::string, std::string>>("other")));
  // Runs after both the identifiers and the flag are read. JSON written by toJson with the flag
  // set already holds digests, which must survive a round trip unchanged; plain text from
  // elsewhere is hashed here.
  if (out.isPIIHashed_) {
    if (out.email_ && !isDigest(*out.email_)) out.email_ = User::sha256(*out.email_);
    if (out.phoneNumber_ && !isDigest(*out.phoneNumber_))
      out.phoneNumber_ = User::sha256(*out.phoneNumber_);
  }
  return out;
}

}  // namespace vernalo

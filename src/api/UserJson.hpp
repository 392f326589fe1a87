#pragma once
// User's wire form (see vernalo/User.hpp).

#include <string>

#include <vernalo/User.hpp>

#include "json/Json.hpp"

namespace vernalo {

template <>
struct WireForm<User> {
  static json::Json toJson(const User& user);

  // Every member optional (missing or null = empty). gender and yearOfBirth must be whole numbers
  // in the 64-bit range; the texts must be strings and "other" an object of strings, or the whole
  // read fails. "isPIIHashed" never fails the read: anything but a boolean gives false.
  static json::Decoded<User> fromJson(const json::Json& value, const std::string& path = "");
};

}  // namespace vernalo

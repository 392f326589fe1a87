#pragma once
// APIError's wire form (see vernalo/APIError.hpp).

#include <string>

#include <vernalo/APIError.hpp>

#include "json/Json.hpp"

namespace vernalo {

template <>
struct WireForm<APIError> {
  static json::Json toJson(const APIError& error);
  static json::Decoded<APIError> fromJson(const json::Json& value, const std::string& path = "");
};

}  // namespace vernalo

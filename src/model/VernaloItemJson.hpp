#pragma once
// VernaloItem's own wire form (see vernalo/VernaloItem.hpp).

#include <string>

#include <vernalo/VernaloItem.hpp>

#include "json/Json.hpp"

namespace vernalo {

template <>
struct WireForm<VernaloItem> {
  // A non-finite price, quantity or discount makes json::encode() refuse the document.
  static json::Json toJson(const VernaloItem& item);
  // Fails on a missing or mistyped required member or a mistyped optional one.
  static json::Decoded<VernaloItem> fromJson(const json::Json& json, const std::string& path = "");
};

}  // namespace vernalo

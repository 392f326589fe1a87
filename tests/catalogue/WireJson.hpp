#pragma once
// The wire forms the catalogue tests look at, as the library writes and reads them.

#include <vernalo/Event.hpp>
#include <vernalo/EventParameter.hpp>
#include <vernalo/Value.hpp>
#include <vernalo/VernaloItem.hpp>

#include "catalogue/common/CatalogueJson.hpp"
#include "json/Json.hpp"
#include "model/EventJson.hpp"
#include "model/ValueJson.hpp"
#include "model/VernaloItemJson.hpp"

namespace vernalo::catalogue_test {

// An event of any class: the screen classes' own form for them, Event's for every other.
inline json::Json toJson(const Event& event) { return catalogue::eventJson(event); }
inline json::Json toJson(const EventParameter& parameter) {
  return WireForm<EventParameter>::toJson(parameter);
}
inline json::Json toJson(const Value& value) { return WireForm<Value>::toJson(value); }
inline json::Json toJson(const VernaloItem& item) { return WireForm<VernaloItem>::toJson(item); }

}  // namespace vernalo::catalogue_test

#pragma once
// The request of the platform's host-facing API, with its property bag: values are the SDK's JSON
// (string, bool, number, or any JSON value).

#include <map>
#include <string>
#include <utility>

#include "json/Json.hpp"
#include "vernalo/platform/net/UrlRequest.hpp"

namespace vernalo::platform {
namespace detail {

template <>
struct RequestPropertyValue<RequestPropertyTag> {
  using type = json::Json;
};

struct RequestProperties {
  std::map<std::string, json::Json, std::less<>> values;
};

}  // namespace detail

template <class Tag, class Value>
inline void UrlRequest::setProperty(std::string_view key, std::type_identity_t<Value> value) {
  auto changed = properties_ ? std::make_shared<detail::RequestProperties>(*properties_)
                             : std::make_shared<detail::RequestProperties>();
  changed->values.insert_or_assign(std::string(key), std::move(value));
  properties_ = std::move(changed);
}

template <class Tag, class Value>
inline const Value* UrlRequest::property(std::string_view key) const {
  if (!properties_) return nullptr;
  auto found = properties_->values.find(key);
  return found == properties_->values.end() ? nullptr : &found->second;
}

template <class Tag, class Value>
inline const std::map<std::string, Value, std::less<>>& UrlRequest::properties() const {
  // Never destroyed: a request may be read on another thread while the process exits.
  static const auto* const kNone = new std::map<std::string, Value, std::less<>>();
  return properties_ ? properties_->values : *kNone;
}

}  // namespace vernalo::platform

#include "platform/net/UrlRequest.hpp"

namespace vernalo::platform {

void UrlRequest::setProperty(std::string_view key, json::Json value) {
  properties_.insert_or_assign(std::string(key), std::move(value));
}

const json::Json* UrlRequest::property(std::string_view key) const {
  auto found = properties_.find(key);
  return found == properties_.end() ? nullptr : &found->second;
}

void UrlRequest::removeProperty(std::string_view key) {
  auto found = properties_.find(key);
  if (found != properties_.end()) properties_.erase(found);
}

}  // namespace vernalo::platform

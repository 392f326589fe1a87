/*
 * Removes a property from a copy of the bag, so whatever else shares the old one keeps its values.
 */
#include "platform/net/UrlRequest.hpp"

namespace vernalo::platform {

void UrlRequest::removeProperty(std::string_view key) {
  if (!properties_ || !properties_->values.contains(key)) return;
  auto changed = std::make_shared<detail::RequestProperties>(*properties_);
  changed->values.erase(changed->values.find(key));
  properties_ = std::move(changed);
}

}  // namespace vernalo::platform

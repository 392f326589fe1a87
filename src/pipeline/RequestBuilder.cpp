#include "pipeline/RequestBuilder.hpp"

#include "core/storage/Storage.hpp"

namespace vernalo {

std::optional<platform::Url> RequestBuilder::makeURL(
    const Endpoint& endpoint, const std::optional<std::string>& laneEndpoint) {
  std::string base;
  if (laneEndpoint) {
    base = *laneEndpoint;
  } else if (auto stored = Storage::get<std::string>(StorageKey::apiBaseUrl)) {
    base = std::move(*stored);
  }
  return platform::Url::parse(base + endpoint.path);
}

}  // namespace vernalo

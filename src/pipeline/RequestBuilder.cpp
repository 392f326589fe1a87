/*
 * Builds an endpoint's URL: makeURL chooses the base text, joined puts the path behind it, and the
 * platform parser has the last word.
 */
#include "pipeline/RequestBuilder.hpp"

#include "core/storage/Storage.hpp"

namespace vernalo {

std::optional<platform::Url> RequestBuilder::makeURL(
    const Endpoint& endpoint, const std::optional<std::string>& laneEndpoint) {
  std::string base;
  if (laneEndpoint) {
    // A lane endpoint that is given but empty still wins: the stored base URL is then not read.
    base = *laneEndpoint;
  } else if (auto stored = Storage::get<std::string>(StorageKey::apiBaseUrl)) {
    base = std::move(*stored);
  }
  // Skips joined, which would turn the path "a/b" into the rooted "/a/b".
  if (base.empty()) return platform::Url::parse(endpoint.path);
  return platform::Url::parse(joined(base, endpoint.path));
}

std::string RequestBuilder::joined(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string text;
  text.reserve(base.size() + 1 + path.size());
  text.append(base).append("/").append(path);
  return text;
}

}  // namespace vernalo

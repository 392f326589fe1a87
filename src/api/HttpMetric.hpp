#pragma once
// One measured HTTP request of the host app, as the network-metrics body carries it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "api/Endpoint.hpp"
#include "json/Json.hpp"

namespace vernalo {

struct HttpMetric {
  std::optional<std::uint64_t> duration;
  std::optional<std::uint64_t> requestStartTimestamp;
  std::string url;
  HttpMethod method = HttpMethod::Get;  // written as its raw value ("Get")
  std::map<std::string, std::string> customAttributes;
  std::int64_t responseCode = 0;
  std::uint64_t requestPayloadSize = 0;
  std::optional<std::uint64_t> responsePayloadSize;
  std::optional<std::string> responseContentType;
  std::optional<std::string> requestStartTime;
  std::optional<std::string> requestEndTime;
  std::optional<std::string> responseStartTime;
  std::optional<std::string> responseEndTime;

  json::Json toJson() const;
  // Requires "url", "method", "customAttributes", "responseCode" and "requestPayloadSize".
  static json::Decoded<HttpMetric> fromJson(const json::Json& value, const std::string& path = "");
  bool operator==(const HttpMetric&) const = default;
};

}  // namespace vernalo

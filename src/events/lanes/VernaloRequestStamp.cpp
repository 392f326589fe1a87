/*
 * Packs a request's lane, refresh mark and stop number into JSON properties and reads them back.
 * Each writer takes the request by value, sets one key and returns it, so calls can be chained in
 * any order. The readers look up the same keys and check the stored type before they convert, so a
 * mistyped property counts as missing.
 */
#include "events/lanes/VernaloRequestStamp.hpp"

#include "core/network/RequestPropertyKeys.hpp"

namespace vernalo {

platform::UrlRequest VernaloRequestStamp::stamp(platform::UrlRequest request,
                                                const std::string& lane) {
  request.setProperty(kRequestPropertyLane, json::Json(lane));
  return request;
}

platform::UrlRequest VernaloRequestStamp::markRefresh(platform::UrlRequest request) {
  request.setProperty(kRequestPropertyLaneRefresh, json::Json(true));
  return request;
}

platform::UrlRequest VernaloRequestStamp::markStopFlush(platform::UrlRequest request,
                                                        std::uint64_t stop) {
  request.setProperty(kRequestPropertyStopFlush, json::Json(stop));
  return request;
}

std::optional<std::string> VernaloRequestStamp::laneId(const platform::UrlRequest& request) {
  const json::Json* value = request.property(kRequestPropertyLane);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> VernaloRequestStamp::stopFlush(const platform::UrlRequest& request) {
  const json::Json* value = request.property(kRequestPropertyStopFlush);
  if (value == nullptr) return std::nullopt;
  // A signed integer that is not negative is the same number; floats and Booleans are not stops.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A signed 7 comes back as 7, while -1 falls through to nothing; without the sign check the cast
  // would turn it into 18446744073709551615.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

bool VernaloRequestStamp::isRefresh(const platform::UrlRequest& request) {
  const json::Json* value = request.property(kRequestPropertyLaneRefresh);
  // The Boolean check runs before the conversion, so a stored 1 or "true" reads as no refresh.
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace vernalo

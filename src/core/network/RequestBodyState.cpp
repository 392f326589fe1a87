/*
 * Keeps two ids of a body's state in the request's property bag, next to a length and hash of the
 * body. stamp() writes all four and of() returns the ids only while both measures still match, so
 * stamping has to follow the last change to the body.
 */
#include "core/network/RequestBodyState.hpp"

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/network/RequestPropertyKeys.hpp"

namespace vernalo {
namespace {

// std::hash promises equal results only within one run of the program, so a stamp means nothing to
// another process.
std::uint64_t hashOf(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

json::Json textOrNull(const std::optional<std::string>& text) {
  return text ? json::Json(*text) : json::Json(nullptr);
}

// A member that is a string, none for null; false for any other shape.
bool readText(const json::Json& object, const char* key, std::optional<std::string>& out) {
  const auto found = object.find(key);
  // stamp() writes both keys even when an id is absent, as null, so a missing key means a foreign
  // shape.
  if (found == object.end()) return false;
  if (found->is_null()) return true;
  if (!found->is_string()) return false;
  out = found->get<std::string>();
  return true;
}

}  // namespace

void RequestBodyState::stamp(platform::UrlRequest& request, const RequestBodyState& state) {
  const auto& body = request.body();
  if (!body) return;
  json::Json facts = json::Json::object();
  // Stored as unsigned because of() accepts no other number type.
  facts["length"] = static_cast<std::uint64_t>(body->size());
  facts["hash"] = hashOf(*body);
  facts["sessionId"] = textOrNull(state.sessionId);
  facts["id"] = textOrNull(state.id);
  request.setProperty(kRequestPropertyBodyState, std::move(facts));
}

std::optional<RequestBodyState> RequestBodyState::of(const platform::UrlRequest& request) {
  const auto& body = request.body();
  const json::Json* facts = request.property(kRequestPropertyBodyState);
  if (!body || facts == nullptr || !facts->is_object()) return std::nullopt;
  const auto length = facts->find("length");
  const auto hash = facts->find("hash");
  // Types are checked before the values are read, and length before hash: a body grown from 1200
  // to 1236 bytes is rejected without being hashed.
  if (length == facts->end() || hash == facts->end() || !length->is_number_unsigned() ||
      !hash->is_number_unsigned() || length->get<std::uint64_t>() != body->size() ||
      hash->get<std::uint64_t>() != hashOf(*body)) {
    return std::nullopt;
  }
  RequestBodyState state;
  if (!readText(*facts, "sessionId", state.sessionId) || !readText(*facts, "id", state.id)) {
    return std::nullopt;
  }
  return state;
}

}  // namespace vernalo

#pragma once
// Building blocks for wire models on top of the strict readers of Json.hpp: unsigned integers,
// nested models, lists and maps, and enumerations written as their raw strings.
//
// A model type M takes part by offering `static Decoded<M> fromJson(const Json&, const std::string&
// path)` and `Json toJson() const`. Every reader names the full key path of the first offending
// value
// ("threads[2].stackTrace[0].lineNumber") and fails the whole value; none produces a partial
// result.

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/Json.hpp"

// Inside a reader returning Decoded<…>: assigns the value of a Decoded expression to `out`, or
// returns its error.
#define VERNALO_JSON_READ(out, expr)                           \
  do {                                                         \
    auto vernalo_r = (expr);                                   \
    if (!vernalo_r) return std::unexpected(vernalo_r.error()); \
    (out) = std::move(*vernalo_r);                             \
  } while (false)

namespace vernalo::json {

// Unsigned 64-bit integers: integral, non-negative and within range; 1.5, -1 and true all fail.
template <>
Decoded<std::uint64_t> as<std::uint64_t>(const Json& value, const std::string& path);

template <class T>
concept JsonModel = requires(const Json& j, const std::string& p, const T& t) {
  { T::fromJson(j, p) } -> std::same_as<Decoded<T>>;
  { t.toJson() } -> std::same_as<Json>;
};

std::string indexPath(const std::string& path, std::size_t index);

// An empty object with room for `members` members. Writers use it because the ordered object is a
// vector whose growth copies (not moves) the values already inside: a deep value inserted before
// other members would be copied recursively, and every nested object once per growth step.
inline Json objectWithCapacity(std::size_t members) {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(members);
  return out;
}

// Whether no array or object in `value` lies deeper than maxDepth levels. Iterative: call it before
// copying or comparing a value that did not come from parse(), since those operations recurse.
bool withinDepth(const Json& value, int maxDepth = kMaxDepth);

// Reads one value of T: a model through its own reader, anything else through as<T>.
template <class T>
Decoded<T> decodeValue(const Json& value, const std::string& path) {
  if constexpr (JsonModel<T>) {
    return T::fromJson(value, path);
  } else {
    if (value.is_null()) return std::unexpected(DecodeError{path, "value is null"});
    return as<T>(value, path);
  }
}

template <class T>
Json encodeValue(const T& value) {
  if constexpr (JsonModel<T>) {
    return value.toJson();
  } else {
    return Json(value);
  }
}

// A JSON array whose every element reads as T.
template <class T>
Decoded<std::vector<T>> decodeArray(const Json& value, const std::string& path) {
  if (!value.is_array()) {
    return std::unexpected(
        DecodeError{path, std::string("expected array, found ") + value.type_name()});
  }
  std::vector<T> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto element = decodeValue<T>(value[i], indexPath(path, i));
    if (!element) return std::unexpected(element.error());
    out.push_back(std::move(*element));
  }
  return out;
}

template <class T>
Json encodeArray(const std::vector<T>& values) {
  Json out = Json::array();
  for (const auto& v : values) out.push_back(encodeValue(v));
  return out;
}

// A JSON object whose every member value reads as a string.
Decoded<std::map<std::string, std::string>> decodeStringMap(const Json& value,
                                                            const std::string& path);
Json encodeStringMap(const std::map<std::string, std::string>& values);

// Enumerations written as raw strings: `fromRaw` answers the case of an exact (case-sensitive) raw
// string, or nothing, which fails the read.
template <class E, class FromRaw>
Decoded<E> decodeEnum(const Json& value, const std::string& path, FromRaw fromRaw) {
  auto text = decodeValue<std::string>(value, path);
  if (!text) return std::unexpected(text.error());
  std::optional<E> e = fromRaw(*text);
  if (!e) return std::unexpected(DecodeError{path, "unknown value \"" + *text + "\""});
  return *e;
}

// Member reads of nested values (models, lists, maps) with the same rules as ObjectReader:
// required = missing, null or mistyped fails; optional = missing or null gives nothing.
template <class T>
Decoded<T> requiredMember(const ObjectReader& reader, std::string_view key) {
  const Json* v = reader.find(key);
  if (v == nullptr) return std::unexpected(DecodeError{reader.childPath(key), "key missing"});
  if (v->is_null()) return std::unexpected(DecodeError{reader.childPath(key), "value is null"});
  return decodeValue<T>(*v, reader.childPath(key));
}

template <class T>
Decoded<std::optional<T>> optionalMember(const ObjectReader& reader, std::string_view key) {
  const Json* v = reader.find(key);
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  auto r = decodeValue<T>(*v, reader.childPath(key));
  if (!r) return std::unexpected(r.error());
  return std::optional<T>{std::move(*r)};
}

template <class T>
Decoded<std::vector<T>> requiredArray(const ObjectReader& reader, std::string_view key) {
  const Json* v = reader.find(key);
  if (v == nullptr) return std::unexpected(DecodeError{reader.childPath(key), "key missing"});
  if (v->is_null()) return std::unexpected(DecodeError{reader.childPath(key), "value is null"});
  return decodeArray<T>(*v, reader.childPath(key));
}

template <class T>
Decoded<std::optional<std::vector<T>>> optionalArray(const ObjectReader& reader,
                                                     std::string_view key) {
  const Json* v = reader.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::vector<T>>{};
  auto r = decodeArray<T>(*v, reader.childPath(key));
  if (!r) return std::unexpected(r.error());
  return std::optional<std::vector<T>>{std::move(*r)};
}

Decoded<std::map<std::string, std::string>> requiredStringMap(const ObjectReader& reader,
                                                              std::string_view key);
Decoded<std::optional<std::map<std::string, std::string>>> optionalStringMap(
    const ObjectReader& reader, std::string_view key);

template <class E, class FromRaw>
Decoded<E> requiredEnum(const ObjectReader& reader, std::string_view key, FromRaw fromRaw) {
  const Json* v = reader.find(key);
  if (v == nullptr) return std::unexpected(DecodeError{reader.childPath(key), "key missing"});
  return decodeEnum<E>(*v, reader.childPath(key), fromRaw);
}

// Parses text and decodes it as the model M in one step.
template <JsonModel M>
Decoded<M> decodeText(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(doc.error());
  return M::fromJson(*doc, "");
}

// Writes a model as compact JSON text, refusing what encode() refuses.
template <JsonModel M>
std::expected<std::string, EncodeError> encodeText(const M& model) {
  return encode(model.toJson());
}

}  // namespace vernalo::json

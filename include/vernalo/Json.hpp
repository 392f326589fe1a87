#pragma once
// Strict JSON reading and checked JSON writing shared by every wire model.
//
// Readers behave like the platform's strict decoder: a required key that is missing, null or of the
// wrong type fails the whole value; integers must be integral and in range; unknown keys are
// ignored. Writers keep declared member order (ordered_json) and refuse what cannot be represented
// faithfully (non-finite numbers, invalid UTF-8) instead of silently writing null.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vernalo::json {

using Json = nlohmann::ordered_json;

// Deeper documents are refused at parse time so hostile input cannot exhaust the stack later.
inline constexpr int kMaxDepth = 512;

struct DecodeError {
  std::string path;  // key path of the offending value, e.g. "state.battery.level"; "" = the root
  std::string message;  // what was wrong, e.g. "key missing", "expected integer"
  std::string describe() const { return path.empty() ? message : path + ": " + message; }
};

struct EncodeError {
  std::string path;
  std::string message;
  std::string describe() const { return path.empty() ? message : path + ": " + message; }
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

// Parses text. Fails (never throws) on syntax errors, invalid UTF-8 and nesting deeper than
// maxDepth.
Decoded<Json> parse(std::string_view text, int maxDepth = kMaxDepth);

// Serialises compactly. Fails on a non-finite number or a string that is not valid UTF-8, naming
// the path of the first offender.
std::expected<std::string, EncodeError> encode(const Json& value);

// Checks a value for what encode() would refuse, without serialising it.
std::optional<EncodeError> checkEncodable(const Json& value);

// Typed reads of one member of an object. T is one of bool, int, int32_t, int64_t, double,
// std::string or Json (any value, null included). `path` is the object's own path, used in errors.
// Integers accept integral floating values (50.0) and refuse 50.5 and anything out of T's range;
// double accepts any JSON number; bool accepts only true/false.
template <class T>
Decoded<T> as(const Json& value, const std::string& path);

template <>
Decoded<bool> as<bool>(const Json& value, const std::string& path);
template <>
Decoded<int> as<int>(const Json& value, const std::string& path);
template <>
Decoded<std::int64_t> as<std::int64_t>(const Json& value, const std::string& path);
template <>
Decoded<double> as<double>(const Json& value, const std::string& path);
template <>
Decoded<std::string> as<std::string>(const Json& value, const std::string& path);
template <>
Decoded<Json> as<Json>(const Json& value, const std::string& path);

class ObjectReader {
 public:
  // Fails unless `value` is an object.
  static Decoded<ObjectReader> of(const Json& value, std::string path = "");

  // Missing, null or mistyped: error.
  template <class T>
  Decoded<T> required(std::string_view key) const;

  // Missing or null: nullopt. Present with the wrong type: error.
  template <class T>
  Decoded<std::optional<T>> optional(std::string_view key) const;

  // Lenient: missing, null or mistyped all give nullopt.
  template <class T>
  std::optional<T> lenient(std::string_view key) const;

  bool contains(std::string_view key) const;
  const Json* find(std::string_view key) const;  // nullptr when absent
  std::string childPath(std::string_view key) const;
  const std::string& path() const { return path_; }
  const Json& value() const { return *value_; }

 private:
  ObjectReader(const Json* value, std::string path) : value_(value), path_(std::move(path)) {}
  const Json* value_;
  std::string path_;
};

// ---- template definitions ----

template <class T>
Decoded<T> ObjectReader::required(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::unexpected(DecodeError{childPath(key), "key missing"});
  if (v->is_null() && !std::is_same_v<T, Json>) {
    return std::unexpected(DecodeError{childPath(key), "value is null"});
  }
  return as<T>(*v, childPath(key));
}

template <class T>
Decoded<std::optional<T>> ObjectReader::optional(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  auto r = as<T>(*v, childPath(key));
  if (!r) return std::unexpected(r.error());
  return std::optional<T>{std::move(*r)};
}

template <class T>
std::optional<T> ObjectReader::lenient(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto r = as<T>(*v, childPath(key));
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace vernalo::json

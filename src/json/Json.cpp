/*
 * Turns JSON values into C++ scalars and finds the members of an object. Integer reads branch on
 * how the number is stored (unsigned, signed or floating) and check the range before casting, so a
 * value is refused rather than wrapped or truncated. A failed read returns a DecodeError holding
 * the path it was given; indexPath and memberPath extend that path by one step. Nothing here keeps
 * state between calls.
 */
#include "json/Json.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vernalo::json {
namespace {

std::string foundType(const char* expected, const Json& v) {
  return std::string("expected ") + expected + ", found " + v.type_name();
}

template <class Int>
Decoded<Int> asInteger(const Json& v, const std::string& path) {
  constexpr auto lo = std::numeric_limits<Int>::min();
  constexpr auto hi = std::numeric_limits<Int>::max();
  // Tested first because is_number_integer is also true for unsigned values: one above the int64
  // maximum would turn negative in the branch below.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi))
      return std::unexpected(DecodeError{path, "integer out of range"});
    return static_cast<Int>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(lo) || i > static_cast<std::int64_t>(hi)) {
      return std::unexpected(DecodeError{path, "integer out of range"});
    }
    return static_cast<Int>(i);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Infinity equals its own truncation, so only isfinite gives it this message instead of the
    // range one.
    if (!std::isfinite(d) || std::trunc(d) != d) {
      return std::unexpected(DecodeError{path, "expected integer, found non-integral number"});
    }
    // -min is a power of two, exactly representable: valid values lie in [min, -min).
    if (d < static_cast<double>(lo) || d >= -static_cast<double>(lo)) {
      return std::unexpected(DecodeError{path, "integer out of range"});
    }
    // Defined only because of the checks above: casting an out-of-range double to an integer is
    // undefined behaviour.
    return static_cast<Int>(d);
  }
  return std::unexpected(DecodeError{path, foundType("integer", v)});
}

}  // namespace

namespace detail {
// Not constexpr, so reaching it while a constexpr table is built stops compilation; a table built
// at run time would abort.
void duplicateFieldKey() { std::abort(); }
}  // namespace detail

std::string indexPath(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

std::string memberPath(const std::string& path, std::string_view key) {
  std::string out;
  out.reserve(path.size() + 1 + key.size());
  if (!path.empty()) {
    out += path;
    out += '.';
  }
  out += key;
  return out;
}

template <>
Decoded<bool> as<bool>(const Json& v, const std::string& path) {
  if (!v.is_boolean()) return std::unexpected(DecodeError{path, foundType("boolean", v)});
  return v.get<bool>();
}

template <>
Decoded<std::int64_t> as<std::int64_t>(const Json& v, const std::string& path) {
  return asInteger<std::int64_t>(v, path);
}

template <>
Decoded<int> as<int>(const Json& v, const std::string& path) {
  return asInteger<int>(v, path);
}

template <>
Decoded<std::uint64_t> as<std::uint64_t>(const Json& v, const std::string& path) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // Refused before the cast, which would turn -1 into 18446744073709551615.
    if (i < 0) return std::unexpected(DecodeError{path, "integer out of range"});
    return static_cast<std::uint64_t>(i);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) {
      return std::unexpected(DecodeError{path, "expected integer, found non-integral number"});
    }
    // 2^64 is exactly representable: valid values lie in [0, 2^64).
    if (d < 0 || d >= 18446744073709551616.0) {
      return std::unexpected(DecodeError{path, "integer out of range"});
    }
    return static_cast<std::uint64_t>(d);
  }
  return std::unexpected(DecodeError{path, foundType("integer", v)});
}

template <>
Decoded<double> as<double>(const Json& v, const std::string& path) {
  // Integers pass too; beyond 2^53 the result may be rounded to the nearest double.
  if (!v.is_number()) return std::unexpected(DecodeError{path, foundType("number", v)});
  return v.get<double>();
}

template <>
Decoded<std::string> as<std::string>(const Json& v, const std::string& path) {
  if (!v.is_string()) return std::unexpected(DecodeError{path, foundType("string", v)});
  return v.get<std::string>();
}

template <>
Decoded<Json> as<Json>(const Json& v, const std::string& /*path*/) {
  return v;
}

bool withinDepth(const Json& value, int maxDepth) {
  std::vector<std::pair<const Json*, int>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    // The root is at depth 0, so with maxDepth 1 [5] passes, while the inner array of [[5]] is at
    // depth 1 and fails. With maxDepth 0 even an empty container fails.
    if (depth >= maxDepth) return false;
    for (const auto& child : *v) stack.emplace_back(&child, depth + 1);
  }
  return true;
}

Decoded<ObjectReader> ObjectReader::of(const Json& value, std::string path) {
  if (!value.is_object()) {
    return std::unexpected(DecodeError{std::move(path), foundType("object", value)});
  }
  // The reader keeps a pointer, not a copy, so the value must outlive it.
  return ObjectReader(&value, std::move(path));
}

// A member whose value is null still counts as present.
bool ObjectReader::contains(std::string_view key) const { return find(key) != nullptr; }

const Json* ObjectReader::find(std::string_view key) const {
  // get_ref needs an object, which of() has checked. The members are searched linearly in stored
  // order, and the pointer returned is into the object itself.
  for (const auto& [k, v] : value_->get_ref<const Json::object_t&>()) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace vernalo::json

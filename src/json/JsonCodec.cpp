/*
 * Converts JSON values to unsigned integers and string maps, and measures nesting without
 * recursion. Failures come back as a DecodeError holding the key path and a reason. The member
 * readers look a key up through ObjectReader, settle the missing and null cases, then pass the
 * value and its child path to decodeStringMap, which stops at the first bad entry.
 */
#include "json/JsonCodec.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace vernalo::json {

template <>
Decoded<std::uint64_t> as<std::uint64_t>(const Json& v, const std::string& path) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Must follow the unsigned test, because is_number_integer() is also true for unsigned values,
  // and those above the int64 maximum would turn negative here.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) return std::unexpected(DecodeError{path, "integer out of range"});
    return static_cast<std::uint64_t>(i);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 3.0 passes and reads as 3, while 1.5 differs from its truncation and fails.
    if (!std::isfinite(d) || std::trunc(d) != d) {
      return std::unexpected(DecodeError{path, "expected integer, found non-integral number"});
    }
    // 2^64 is exactly representable: valid values lie in [0, 2^64).
    if (d < 0 || d >= 18446744073709551616.0) {
      return std::unexpected(DecodeError{path, "integer out of range"});
    }
    // The range check has to come first, since casting an out-of-range double is undefined
    // behaviour.
    return static_cast<std::uint64_t>(d);
  }
  return std::unexpected(
      DecodeError{path, std::string("expected integer, found ") + v.type_name()});
}

std::string indexPath(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

// The root counts as depth 0, so with maxDepth 1 [1] passes but [[]] fails. The stack borrows
// pointers into value.
bool withinDepth(const Json& value, int maxDepth) {
  std::vector<std::pair<const Json*, int>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    // Scalars are skipped before the limit test, so they may sit at depth maxDepth.
    if (!v->is_structured()) continue;
    if (depth >= maxDepth) return false;
    for (const auto& child : *v) stack.emplace_back(&child, depth + 1);
  }
  return true;
}

Decoded<std::map<std::string, std::string>> decodeStringMap(const Json& value,
                                                            const std::string& path) {
  if (!value.is_object()) {
    return std::unexpected(
        DecodeError{path, std::string("expected object, found ") + value.type_name()});
  }
  std::map<std::string, std::string> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // At the root the path is empty, giving "name" instead of ".name".
    std::string child = path.empty() ? it.key() : path + "." + it.key();
    auto s = decodeValue<std::string>(it.value(), child);
    if (!s) return std::unexpected(s.error());
    out.insert_or_assign(it.key(), std::move(*s));
  }
  return out;
}

Json encodeStringMap(const std::map<std::string, std::string>& values) {
  Json out = Json::object();
  for (const auto& [k, v] : values) out[k] = v;
  return out;
}

Decoded<std::map<std::string, std::string>> requiredStringMap(const ObjectReader& reader,
                                                              std::string_view key) {
  const Json* v = reader.find(key);
  if (v == nullptr) return std::unexpected(DecodeError{reader.childPath(key), "key missing"});
  // Checked here because decodeStringMap would report a type mismatch instead.
  if (v->is_null()) return std::unexpected(DecodeError{reader.childPath(key), "value is null"});
  return decodeStringMap(*v, reader.childPath(key));
}

Decoded<std::optional<std::map<std::string, std::string>>> optionalStringMap(
    const ObjectReader& reader, std::string_view key) {
  const Json* v = reader.find(key);
  // An empty object is different: it yields a present, empty map.
  if (v == nullptr || v->is_null()) return std::optional<std::map<std::string, std::string>>{};
  auto r = decodeStringMap(*v, reader.childPath(key));
  if (!r) return std::unexpected(r.error());
  return std::optional<std::map<std::string, std::string>>{std::move(*r)};
}

}  // namespace vernalo::json

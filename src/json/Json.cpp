#include "json/Json.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace vernalo::json {
namespace {

struct DepthExceeded {};

std::string typeName(const Json& v) { return v.type_name(); }

template <class Int>
Decoded<Int> asInteger(const Json& v, const std::string& path) {
  constexpr auto lo = std::numeric_limits<Int>::min();
  constexpr auto hi = std::numeric_limits<Int>::max();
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
    if (!std::isfinite(d) || std::trunc(d) != d) {
      return std::unexpected(DecodeError{path, "expected integer, found non-integral number"});
    }
    // -min is a power of two, exactly representable: valid values lie in [min, -min).
    if (d < static_cast<double>(lo) || d >= -static_cast<double>(lo)) {
      return std::unexpected(DecodeError{path, "integer out of range"});
    }
    return static_cast<Int>(d);
  }
  return std::unexpected(DecodeError{path, "expected integer, found " + typeName(v)});
}

void appendPath(std::string& path, const std::string& parent, const std::string& key) {
  path = parent.empty() ? key : parent + "." + key;
}

}  // namespace

template <>
Decoded<bool> as<bool>(const Json& v, const std::string& path) {
  if (!v.is_boolean())
    return std::unexpected(DecodeError{path, "expected boolean, found " + typeName(v)});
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
Decoded<double> as<double>(const Json& v, const std::string& path) {
  if (!v.is_number())
    return std::unexpected(DecodeError{path, "expected number, found " + typeName(v)});
  return v.get<double>();
}
template <>
Decoded<std::string> as<std::string>(const Json& v, const std::string& path) {
  if (!v.is_string())
    return std::unexpected(DecodeError{path, "expected string, found " + typeName(v)});
  return v.get<std::string>();
}
template <>
Decoded<Json> as<Json>(const Json& v, const std::string& /*path*/) {
  return v;
}

Decoded<Json> parse(std::string_view text, int maxDepth) {
  Json::parser_callback_t guard = [maxDepth](int depth, Json::parse_event_t event,
                                             Json& /*parsed*/) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= maxDepth) {
      throw DepthExceeded{};
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), guard);
  } catch (const DepthExceeded&) {
    return std::unexpected(DecodeError{"", "nesting deeper than " + std::to_string(maxDepth)});
  } catch (const Json::exception& e) {
    return std::unexpected(DecodeError{"", std::string("malformed JSON: ") + e.what()});
  }
}

std::optional<EncodeError> checkEncodable(const Json& root) {
  // Iterative walk: hostile documents may be deep.
  struct Item {
    const Json* value;
    std::string path;
    int depth;
  };
  std::vector<Item> stack{{&root, "", 0}};
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const Json& v = *item.value;
    // The serialiser recurses: a value built in memory deeper than parse() would accept is refused
    // here rather than exhausting the stack in dump().
    if ((v.is_object() || v.is_array()) && item.depth >= kMaxDepth) {
      return EncodeError{item.path, "nesting deeper than " + std::to_string(kMaxDepth)};
    }
    if (v.is_number_float() && !std::isfinite(v.get<double>())) {
      return EncodeError{item.path, "non-finite number"};
    }
    if (v.is_string()) {
      try {
        (void)v.dump();
      } catch (const Json::exception&) {
        return EncodeError{item.path, "string is not valid UTF-8"};
      }
    } else if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        Json key = it.key();
        try {
          (void)key.dump();
        } catch (const Json::exception&) {
          return EncodeError{item.path, "key is not valid UTF-8"};
        }
        std::string child;
        appendPath(child, item.path, it.key());
        stack.push_back({&it.value(), std::move(child), item.depth + 1});
      }
    } else if (v.is_array()) {
      for (std::size_t i = 0; i < v.size(); ++i) {
        stack.push_back({&v[i], item.path + "[" + std::to_string(i) + "]", item.depth + 1});
      }
    }
  }
  return std::nullopt;
}

std::expected<std::string, EncodeError> encode(const Json& value) {
  if (auto err = checkEncodable(value)) return std::unexpected(*err);
  try {
    return value.dump();
  } catch (const Json::exception& e) {
    return std::unexpected(EncodeError{"", e.what()});
  }
}

Decoded<ObjectReader> ObjectReader::of(const Json& value, std::string path) {
  if (!value.is_object()) {
    return std::unexpected(DecodeError{path, "expected object, found " + typeName(value)});
  }
  return ObjectReader(&value, std::move(path));
}

bool ObjectReader::contains(std::string_view key) const { return find(key) != nullptr; }

const Json* ObjectReader::find(std::string_view key) const {
  auto it = value_->find(key);
  return it == value_->end() ? nullptr : &*it;
}

std::string ObjectReader::childPath(std::string_view key) const {
  std::string p;
  appendPath(p, path_, std::string(key));
  return p;
}

}  // namespace vernalo::json

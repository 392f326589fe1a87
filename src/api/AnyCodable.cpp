/*
 * Builds and reads JSON values of free shape. Reading makes two passes: a walk over the caller's
 * value that rejects excess nesting and foreign kinds, then, only if an unsigned number was seen,
 * a walk over the copy that turns each one into a signed integer or a double. Both walks keep
 * their own stack, so deep nesting costs heap rather than call depth.
 */
#include "api/AnyCodable.hpp"

#include <limits>

namespace vernalo {

AnyCodable AnyCodable::list(const std::vector<AnyCodable>& elements) {
  // Starting from an explicit array makes an empty list come out as [] instead of null.
  json::Json out = json::Json::array();
  for (const auto& e : elements) out.push_back(e.value_);
  return AnyCodable(std::move(out), 0);
}

AnyCodable AnyCodable::map(const std::map<std::string, AnyCodable>& members) {
  json::Json out = json::Json::object();
  for (const auto& [k, v] : members) out[k] = v.value_;
  return AnyCodable(std::move(out), 0);
}

json::Decoded<AnyCodable> AnyCodable::fromJson(const json::Json& value, const std::string& path) {
  // First an iterative check of depth and kinds on the caller's value: copying a hostile, deep
  // value would itself recurse (the JSON library copies recursively).
  struct Item {
    const json::Json* value;
    int depth;
    std::string path;
  };
  std::vector<Item> stack{{&value, 0, path}};
  bool hasUnsigned = false;
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const json::Json& v = *item.value;
    switch (v.type()) {
      case json::Json::value_t::null:
      case json::Json::value_t::boolean:
      case json::Json::value_t::number_integer:
      case json::Json::value_t::number_float:
      case json::Json::value_t::string:
        break;
      case json::Json::value_t::number_unsigned:
        hasUnsigned = true;
        break;
      case json::Json::value_t::array:
      case json::Json::value_t::object:
        // The root has depth 0 and scalars skip this test. With a limit of 2, [[1]] would pass,
        // while [[[1]]] would fail at "[0][0]".
        if (item.depth >= json::kMaxDepth) {
          return std::unexpected(json::DecodeError{item.path, kInvalidValueMessage});
        }
        if (v.is_array()) {
          for (std::size_t i = 0; i < v.size(); ++i) {
            stack.push_back({&v[i], item.depth + 1, item.path + "[" + std::to_string(i) + "]"});
          }
        } else {
          for (auto it = v.begin(); it != v.end(); ++it) {
            stack.push_back({&it.value(), item.depth + 1,
                             item.path.empty() ? it.key() : item.path + "." + it.key()});
          }
        }
        break;
      default:  // binary and discarded values are no JSON data
        return std::unexpected(json::DecodeError{item.path, kInvalidValueMessage});
    }
  }
  json::Json copy = value;
  // Without unsigned numbers the copy already has its final form, so the second walk is skipped.
  if (!hasUnsigned) return AnyCodable(std::move(copy), 0);
  // Integral numbers within the signed range are integers; larger ones are doubles.
  std::vector<json::Json*> pending{&copy};
  while (!pending.empty()) {
    json::Json* v = pending.back();
    pending.pop_back();
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      // 9223372036854775807 still becomes an integer; 9223372036854775808 becomes a double, and
      // larger values may lose low digits.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        *v = static_cast<std::int64_t>(u);
      } else {
        *v = static_cast<double>(u);
      }
    } else if (v->is_structured()) {
      // Replacing a number in place does not resize its container, so the pointers still pending
      // stay valid.
      for (auto& child : *v) pending.push_back(&child);
    }
  }
  return AnyCodable(std::move(copy), 0);
}

AnyCodable::Kind AnyCodable::kind() const {
  switch (value_.type()) {
    case json::Json::value_t::boolean:
      return Kind::boolean;
    case json::Json::value_t::number_integer:
    case json::Json::value_t::number_unsigned:
      return Kind::integer;
    case json::Json::value_t::number_float:
      return Kind::floating;
    case json::Json::value_t::string:
      return Kind::string;
    case json::Json::value_t::array:
      return Kind::list;
    case json::Json::value_t::object:
      return Kind::map;
    default:
      return Kind::null;
  }
}

}  // namespace vernalo

// Encoding in one pass: a walk that allocates nothing looks for what dump() would write wrongly
// without complaint (a non-finite number becomes null; nesting too deep exhausts its recursion),
// then dump() writes the text and itself refuses invalid UTF-8. Only a value that fails runs the
// slow check that names the offending path.

#include <array>
#include <cmath>
#include <type_traits>

#include "json/Json.hpp"
#include "json/Utf8.hpp"

namespace vernalo::json {
namespace {

using MemberEntry = Json::object_t::value_type;

// Whether dump() writes `root` faithfully as far as depth and numbers go.
bool dumpsFaithfully(const Json& root) {
  // Trivial, so the levels are left unset until a container is opened there: setting all of them
  // up front (16 KiB) cost more than the walk of a typical request.
  struct Level {
    const Json* element;  // arrays: the next element
    const Json* elementsEnd;
    const MemberEntry* member;  // objects: the next member
    const MemberEntry* membersEnd;
  };
  static_assert(std::is_trivially_default_constructible_v<Level>);
  std::array<Level, kMaxDepth> levels;
  std::size_t depth = 0;  // open containers; also the depth of the value visited next
  const Json* next = &root;
  while (true) {
    switch (next->type()) {
      case Json::value_t::number_float:
        if (!std::isfinite(next->get_ref<const double&>())) return false;
        break;
      case Json::value_t::array: {
        if (depth >= levels.size()) return false;
        const auto& elements = next->get_ref<const Json::array_t&>();
        levels[depth++] =
            Level{elements.data(), elements.data() + elements.size(), nullptr, nullptr};
        break;
      }
      case Json::value_t::object: {
        if (depth >= levels.size()) return false;
        const auto& members = next->get_ref<const Json::object_t&>();
        levels[depth++] = Level{nullptr, nullptr, members.data(), members.data() + members.size()};
        break;
      }
      default:
        break;
    }
    next = nullptr;
    while (next == nullptr && depth > 0) {
      Level& top = levels[depth - 1];
      if (top.element != top.elementsEnd) {
        next = top.element++;
      } else if (top.member != top.membersEnd) {
        next = &(top.member++)->second;
      } else {
        --depth;
      }
    }
    if (next == nullptr) return true;
  }
}

void appendPath(std::string& path, const std::string& parent, const std::string& key) {
  path = parent.empty() ? key : parent + "." + key;
}

std::unexpected<EncodeError> refusal(const Json& value) {
  if (auto error = checkEncodable(value)) return std::unexpected(std::move(*error));
  return std::unexpected(EncodeError{"", "value cannot be written"});
}

}  // namespace

std::expected<std::string, EncodeError> encode(const Json& value) {
  if (!dumpsFaithfully(value)) return refusal(value);
  try {
    return value.dump();
  } catch (const Json::exception&) {
    return refusal(value);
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
      if (!isValidUtf8(v.get_ref<const std::string&>())) {
        return EncodeError{item.path, "string is not valid UTF-8"};
      }
    } else if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!isValidUtf8(it.key())) return EncodeError{item.path, "key is not valid UTF-8"};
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

}  // namespace vernalo::json

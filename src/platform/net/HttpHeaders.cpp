/*
 * Keeps header fields as an ordered list whose names compare without regard to ASCII case. The
 * constructor and set() replace the value of a name already present, so a field keeps its position
 * and first spelling, while add() goes through value() and set() to extend the value instead.
 * Lookups scan the list from the front.
 */
#include "platform/net/HttpHeaders.hpp"

#include <algorithm>
#include <unordered_map>

namespace vernalo::platform {

// Folds A to Z only, whatever the locale; other bytes must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

HttpHeaders::HttpHeaders(std::initializer_list<Field> fields)
    : HttpHeaders(std::vector<Field>(fields)) {}

// The last value of a repeated name wins: Accept: a followed by accept: b leaves the single field
// Accept: b.
HttpHeaders::HttpHeaders(std::vector<Field> fields) {
  // Up to this many fields a name is looked for among those kept so far; beyond, through an index
  // of lower-case names, so that many fields (an answer's head) cost linear time.
  constexpr std::size_t kLinearFields = 16;
  fields_.reserve(fields.size());
  std::unordered_map<std::string, std::size_t> index;
  const bool indexed = fields.size() > kLinearFields;
  for (Field& field : fields) {
    Field* existing = nullptr;
    if (indexed) {
      // fields_.size() is the slot this field takes if its name is new, since the push_back below
      // then follows; for a known name try_emplace leaves the stored slot alone.
      auto [found, added] = index.try_emplace(toLowerAscii(field.first), fields_.size());
      if (!added) existing = &fields_[found->second];
    } else {
      auto found = std::ranges::find_if(
          fields_, [&](const Field& kept) { return equalsIgnoringCase(kept.first, field.first); });
      if (found != fields_.end()) existing = &*found;
    }
    if (existing != nullptr) {
      existing->second = std::move(field.second);
    } else {
      fields_.push_back(std::move(field));
    }
  }
}

void HttpHeaders::set(std::string_view name, std::string_view value) {
  auto first = std::ranges::find_if(
      fields_, [&](const Field& f) { return equalsIgnoringCase(f.first, name); });
  if (first == fields_.end()) {
    fields_.emplace_back(std::string(name), std::string(value));
    return;
  }
  first->second = std::string(value);
  auto index = first - fields_.begin();
  std::erase_if(fields_, [&, i = std::ptrdiff_t{0}](const Field& f) mutable {
    return i++ != index && equalsIgnoringCase(f.first, name);
  });
}

// Joins with a bare comma: adding b to a gives "a,b". An existing empty value counts as present,
// so adding b to it gives ",b".
void HttpHeaders::add(std::string_view name, std::string_view addition) {
  auto existing = value(name);
  if (!existing) {
    set(name, addition);
  } else {
    set(name, *existing + "," + std::string(addition));
  }
}

// True when at least one field was erased.
bool HttpHeaders::remove(std::string_view name) {
  return std::erase_if(fields_, [&](const Field& f) { return equalsIgnoringCase(f.first, name); }) >
         0;
}

bool HttpHeaders::contains(std::string_view name) const {
  return std::ranges::any_of(
      fields_, [&](const Field& field) { return equalsIgnoringCase(field.first, name); });
}

std::optional<std::string> HttpHeaders::value(std::string_view name) const {
  for (const auto& [fieldName, fieldValue] : fields_) {
    if (equalsIgnoringCase(fieldName, name)) return fieldValue;
  }
  return std::nullopt;
}

}  // namespace vernalo::platform

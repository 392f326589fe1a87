#pragma once
// HTTP header fields with case-insensitive names, in insertion order, the first spelling kept.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vernalo/Export.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields);
  // The fields as set() one after another would leave them (a later field of a name already there
  // replaces its value in place), in time linear in their number.
  explicit HttpHeaders(std::vector<Field> fields);

  // Replaces every field named `name` (any letter case) by one with `value`; the field keeps the
  // position and spelling of the first existing one.
  void set(std::string_view name, std::string_view value);
  // Appends `value` to an existing field as "old,value" (the platform's addValue), or adds it.
  void add(std::string_view name, std::string_view value);
  // Removes every field named `name`; returns whether one was there.
  bool remove(std::string_view name);

  // The value of the field named `name` (any letter case); none when absent.
  std::optional<std::string> value(std::string_view name) const;
  bool contains(std::string_view name) const;

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }

  bool operator==(const HttpHeaders&) const = default;

 private:
  std::vector<Field> fields_;
};

// ASCII case-insensitive equality, for header names and hosts.
VERNALO_EXPORT bool equalsIgnoringCase(std::string_view a, std::string_view b);
VERNALO_EXPORT std::string toLowerAscii(std::string_view text);

}  // namespace vernalo::platform

#pragma once
// A JSON value whose shape no model fixes: the free-form payload of one bundle message.
//
// Holds null, a signed 64-bit integer, a double, a boolean, a string, a list or a map, to any depth
// up to json::kMaxDepth. Null is carried through in both directions, so a queued body holding null
// anywhere is written back as it was stored instead of failing its whole bundle.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "json/Json.hpp"

namespace vernalo {

class AnyCodable {
 public:
  enum class Kind { null, integer, floating, boolean, string, list, map };

  static constexpr const char* kInvalidValueMessage =
      "Value can be Int, Boolean, String, Double, Array or Dictionary";

  AnyCodable() = default;  // null
  AnyCodable(std::nullptr_t) {}
  AnyCodable(bool v) : value_(v) {}
  AnyCodable(int v) : value_(static_cast<std::int64_t>(v)) {}
  AnyCodable(long v) : value_(static_cast<std::int64_t>(v)) {}
  AnyCodable(long long v) : value_(static_cast<std::int64_t>(v)) {}
  AnyCodable(double v) : value_(v) {}
  AnyCodable(float v) : value_(static_cast<double>(v)) {}  // widened to double
  AnyCodable(std::string v) : value_(std::move(v)) {}
  AnyCodable(const char* v) : value_(std::string(v)) {}
  static AnyCodable list(const std::vector<AnyCodable>& elements);
  static AnyCodable map(const std::map<std::string, AnyCodable>& members);

  // Reads any JSON value. Integral numbers within the signed 64-bit range become integers, every
  // other number a double (so 3 is an integer, 2.5 and 1e30 doubles); booleans are never numbers.
  // Fails with kInvalidValueMessage on nesting deeper than json::kMaxDepth or a value that is no
  // JSON datum.
  static json::Decoded<AnyCodable> fromJson(const json::Json& value, const std::string& path = "");

  // The held value as JSON; encode() refuses a non-finite double or invalid UTF-8 inside it.
  json::Json toJson() const { return value_; }

  Kind kind() const;
  const json::Json& value() const { return value_; }

  bool operator==(const AnyCodable& other) const { return value_ == other.value_; }

 private:
  explicit AnyCodable(json::Json normalised, int) : value_(std::move(normalised)) {}
  json::Json value_;
};

}  // namespace vernalo

#pragma once
// Property-list values and files (libplist underneath): what Info.plist files, user defaults and
// the key-value store are made of.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vernalo::platform {

class PropertyValue;
using PropertyArray = std::vector<PropertyValue>;
using PropertyDictionary = std::map<std::string, PropertyValue>;
using PropertyData = std::vector<std::uint8_t>;
struct PropertyDate {
  double secondsSince1970 = 0;
  bool operator==(const PropertyDate&) const = default;
};

// One value of a property list: string, integer, real, boolean, data, date, array or dictionary.
class PropertyValue {
 public:
  using Storage = std::variant<std::string, std::int64_t, double, bool, PropertyData, PropertyDate,
                               PropertyArray, PropertyDictionary>;

  PropertyValue() : value_(PropertyDictionary{}) {}
  PropertyValue(std::string v) : value_(std::move(v)) {}
  PropertyValue(const char* v) : value_(std::string(v)) {}
  PropertyValue(std::int64_t v) : value_(v) {}
  PropertyValue(int v) : value_(static_cast<std::int64_t>(v)) {}
  PropertyValue(double v) : value_(v) {}
  PropertyValue(bool v) : value_(v) {}
  PropertyValue(PropertyData v) : value_(std::move(v)) {}
  PropertyValue(PropertyDate v) : value_(v) {}
  PropertyValue(PropertyArray v) : value_(std::move(v)) {}
  PropertyValue(PropertyDictionary v) : value_(std::move(v)) {}

  const Storage& storage() const { return value_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value_);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&value_);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }

  bool operator==(const PropertyValue&) const = default;

 private:
  Storage value_;
};

// XML keeps dates to the whole second (as the platform's XML form does); binary keeps fractions.
enum class PropertyListFormat { xml, binary };

// The largest property-list file the platform reads (Info.plist, user defaults, the stores): far
// above anything the SDK writes, and a bound on what a damaged or hostile file can make it
// allocate.
inline constexpr std::uint64_t kMaxPropertyListFileSize = 32ull * 1024 * 1024;

struct PropertyListError {
  std::string message;
};

class PropertyList {
 public:
  // Parses XML or binary property-list bytes (libplist detects which).
  static std::expected<PropertyValue, PropertyListError> parse(std::string_view bytes);
  // Serialises a value. Fails only when libplist does.
  static std::expected<std::string, PropertyListError> serialize(
      const PropertyValue& value, PropertyListFormat format = PropertyListFormat::xml);
};

}  // namespace vernalo::platform

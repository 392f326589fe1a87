#pragma once
// The common pattern of every typed catalogue event: the helpers each class uses to build its
// parameter list at construction and to read its typed properties back when decoded.
//
// How a class is declared (header include/vernalo/catalogue/<Family>.hpp, source
// src/catalogue/<ShortName>.cpp):
//
//   class VERNALO_EXPORT VernaloEventAdvertisingAdImpression final : public Event {
//    public:
//     static constexpr std::string_view kWireName = "ad_impression";
//     static constexpr std::string_view kShortName = "AdImpression";
//
//     VernaloEventAdvertisingAdImpression(std::string platform, std::string format,
//                                         std::string source, std::optional<std::string> unitName,
//                                         const ParameterMap& parameters);
//     // Decoding only: the key is made by the catalogue's wire form alone.
//     VernaloEventAdvertisingAdImpression(catalogue::DecodeKey, Event&& decoded);
//
//     const std::string& platform() const noexcept { return platform_; }
//     void setPlatform(std::string v) { platform_ = std::move(v); }
//     …
//    private:
//     std::string platform_; …
//   };
//
//   // .cpp
//   VernaloEventAdvertisingAdImpression::VernaloEventAdvertisingAdImpression(
//       std::string platform, std::string format, std::string source,
//       std::optional<std::string> unitName, const ParameterMap& parameters)
//       : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
//                                           .string("platform", platform)
//                                           .string("format", format)
//                                           .string("source", source)
//                                           .optionalString("unit_name", unitName)
//                                           .take()),
//         platform_(std::move(platform)), …, unitName_(std::move(unitName)) {}
//
//   VernaloEventAdvertisingAdImpression::VernaloEventAdvertisingAdImpression(
//       catalogue::DecodeKey, Event&& decoded)
//       : Event(std::move(decoded)) {
//     const catalogue::ParameterReader r(parameters(), kShortName);
//     platform_ = r.string("platform");
//     …
//     unitName_ = r.optionalString("unit_name");
//   }
//
// WireForm<T> (catalogue/common/CatalogueJson.hpp) reads Event's members and hands the event to
// that constructor.
//
// Rules the helpers keep: keys are set in the class's table order, a typed entry replaces a custom
// entry of its key, an optional entry that is not sent leaves a custom entry of its key in place;
// decoding takes the first parameter of a key only and falls back to the default on any other value
// class. The typed properties are independent of `parameters` after construction. Classes that
// write members of their own beside Event's (the two screen classes) have a wire form of their own.

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vernalo/Event.hpp>
#include <vernalo/Value.hpp>
#include <vernalo/VernaloItem.hpp>

namespace vernalo::catalogue {

// The working dictionary of a catalogue initializer: starts as a copy of the caller's custom
// parameters; each call sets one typed key (the caller's map is never changed).
class ParameterBuilder {
 public:
  explicit ParameterBuilder(ParameterMap custom) : map_(std::move(custom)) {}

  // Required values: always set (an empty string, 0 and an empty item list included).
  ParameterBuilder& string(std::string_view key, std::string value);
  ParameterBuilder& number(std::string_view key, double value);
  ParameterBuilder& integer(std::string_view key, std::int64_t value);
  ParameterBuilder& items(std::string_view key, const std::vector<VernaloItem>& items);

  // Optional values: strings and item lists when present and not empty, numbers when present.
  ParameterBuilder& optionalString(std::string_view key, const std::optional<std::string>& value);
  ParameterBuilder& optionalNumber(std::string_view key, std::optional<double> value);
  ParameterBuilder& optionalInteger(std::string_view key, std::optional<std::int64_t> value);
  ParameterBuilder& optionalItems(std::string_view key,
                                  const std::optional<std::vector<VernaloItem>>& items);

  // The final dictionary; the builder is spent afterwards.
  ParameterMap take() { return std::move(map_); }

 private:
  void set(std::string_view key, std::shared_ptr<Value> value);
  ParameterMap map_;
};

// A ListValue with one ParameterListValue per item, in item order (each item's
// toEventParameters()).
std::shared_ptr<ListValue> itemListValue(const std::vector<VernaloItem>& items);

// Reads typed properties back from a decoded parameter list: the first parameter of a key decides;
// a missing key or a value of another class gives the default ("", 0, absent, empty list).
// Decoding warnings name `where`, by default the place that made the reader (a class's decoding
// constructor).
class ParameterReader {
 public:
  ParameterReader(const std::vector<EventParameter>& parameters, std::string_view shortName,
                  std::source_location where = std::source_location::current())
      : parameters_(parameters), shortName_(shortName), where_(where) {}

  std::string string(std::string_view key) const;
  double number(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::string> optionalString(std::string_view key) const;  // "" stays ""
  std::optional<double> optionalNumber(std::string_view key) const;
  std::optional<std::int64_t> optionalInteger(std::string_view key) const;
  // Each ParameterListValue element gives one item; any other element is skipped with the decoding
  // warning, logged on `la` at the error level ("[VernaloSDK] Warning: Expected ParameterListValue
  // for an item during <ShortName> event decoding, but found <ClassName>. Skipping item.").
  // Required: empty without a ListValue. Optional: absent without a ListValue, present
  // (maybe empty) with one.
  std::vector<VernaloItem> items(std::string_view key) const;
  std::optional<std::vector<VernaloItem>> optionalItems(std::string_view key) const;

  // The first parameter named `key`, or nullptr.
  const EventParameter* first(std::string_view key) const;

 private:
  const std::vector<EventParameter>& parameters_;
  std::string_view shortName_;
  std::source_location where_;
};

}  // namespace vernalo::catalogue

/*
 * Converts between typed properties and the generic values of an event's parameter list. The
 * builder wraps each property in a value class and stores it by key; the reader finds the key and
 * accepts only that same class. The two halves therefore have to change together: a property
 * written with another class would read back as its default.
 */
#include "catalogue/common/CatalogueEvent.hpp"

#include "core/log/SdkLogger.hpp"

namespace vernalo::catalogue {
namespace {

// Gives nullptr for a missing parameter, a null value and a value of another class alike, so
// callers need one check for all three.
template <class T>
const T* firstOfClass(const EventParameter* parameter) {
  return parameter ? dynamic_cast<const T*>(parameter->value().get()) : nullptr;
}

}  // namespace

// ---- ParameterBuilder ----

void ParameterBuilder::set(std::string_view key, std::shared_ptr<Value> value) {
  // Overwrites on purpose: with a custom "cost" already in the map, a plain insert would keep the
  // caller's value and drop the typed one.
  map_.insert_or_assign(std::string(key), std::move(value));
}

ParameterBuilder& ParameterBuilder::string(std::string_view key, std::string value) {
  set(key, std::make_shared<StringValue>(std::move(value)));
  return *this;
}

ParameterBuilder& ParameterBuilder::number(std::string_view key, double value) {
  set(key, std::make_shared<DoubleValue>(value));
  return *this;
}

ParameterBuilder& ParameterBuilder::integer(std::string_view key, std::int64_t value) {
  set(key, std::make_shared<LongValue>(value));
  return *this;
}

ParameterBuilder& ParameterBuilder::items(std::string_view key,
                                          const std::vector<VernaloItem>& items) {
  set(key, itemListValue(items));
  return *this;
}

ParameterBuilder& ParameterBuilder::optionalString(std::string_view key,
                                                   const std::optional<std::string>& value) {
  // An empty string is skipped like an absent one. With a custom "source" of "app" and a typed "",
  // the list keeps "app", and decoding then returns "app".
  if (value && !value->empty()) set(key, std::make_shared<StringValue>(*value));
  return *this;
}

ParameterBuilder& ParameterBuilder::optionalNumber(std::string_view key,
                                                   std::optional<double> value) {
  if (value) set(key, std::make_shared<DoubleValue>(*value));
  return *this;
}

ParameterBuilder& ParameterBuilder::optionalInteger(std::string_view key,
                                                    std::optional<std::int64_t> value) {
  if (value) set(key, std::make_shared<LongValue>(*value));
  return *this;
}

ParameterBuilder& ParameterBuilder::optionalItems(
    std::string_view key, const std::optional<std::vector<VernaloItem>>& items) {
  // An empty list is not written, so without a custom entry of that key it reads back as absent,
  // not as empty.
  if (items && !items->empty()) set(key, itemListValue(*items));
  return *this;
}

std::shared_ptr<ListValue> itemListValue(const std::vector<VernaloItem>& items) {
  std::vector<std::shared_ptr<Value>> elements;
  elements.reserve(items.size());
  for (const auto& item : items) {
    elements.push_back(std::make_shared<ParameterListValue>(item.toEventParameters()));
  }
  return std::make_shared<ListValue>(std::move(elements));
}

// ---- ParameterReader ----

const EventParameter* ParameterReader::first(std::string_view key) const {
  // Stops at the first match even if its class is wrong: a string "cost" followed by a numeric
  // "cost" makes number() return 0.0.
  for (const auto& parameter : parameters_) {
    if (parameter.name() == key) return &parameter;
  }
  return nullptr;
}

std::string ParameterReader::string(std::string_view key) const {
  return optionalString(key).value_or(std::string());
}

double ParameterReader::number(std::string_view key) const {
  return optionalNumber(key).value_or(0.0);
}

std::int64_t ParameterReader::integer(std::string_view key) const {
  return optionalInteger(key).value_or(0);
}

std::optional<std::string> ParameterReader::optionalString(std::string_view key) const {
  if (const auto* v = firstOfClass<StringValue>(first(key))) return v->value();
  return std::nullopt;
}

std::optional<double> ParameterReader::optionalNumber(std::string_view key) const {
  // No conversion between number classes: a LongValue of 5 is not accepted here, and number() then
  // gives 0.0.
  if (const auto* v = firstOfClass<DoubleValue>(first(key))) return v->value();
  return std::nullopt;
}

std::optional<std::int64_t> ParameterReader::optionalInteger(std::string_view key) const {
  if (const auto* v = firstOfClass<LongValue>(first(key))) return v->value();
  return std::nullopt;
}

std::vector<VernaloItem> ParameterReader::items(std::string_view key) const {
  return optionalItems(key).value_or(std::vector<VernaloItem>{});
}

std::optional<std::vector<VernaloItem>> ParameterReader::optionalItems(std::string_view key) const {
  const auto* list = firstOfClass<ListValue>(first(key));
  if (list == nullptr) return std::nullopt;
  std::vector<VernaloItem> items;
  items.reserve(list->value().size());
  for (const auto& element : list->value()) {
    // A wrong element costs only itself: from three elements with a bad second one, the first and
    // third are returned in order.
    if (const auto* item = dynamic_cast<const ParameterListValue*>(element.get())) {
      items.emplace_back(*item);
      continue;
    }
    std::string message = "[VernaloSDK] Warning: Expected ParameterListValue for an item during ";
    message += shortName_;
    message += " event decoding, but found ";
    message += element->className();
    message += ". Skipping item.";
    la.log(message, LogLevel::error, where_);
  }
  return items;
}

}  // namespace vernalo::catalogue

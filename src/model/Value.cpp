#include <vernalo/Value.hpp>

#include <limits>
#include <utility>

#include "model/ValueNesting.hpp"

namespace vernalo {
namespace {

constexpr std::string_view kStringTag = "StringValue";
constexpr std::string_view kDoubleTag = "DoubleValue";
constexpr std::string_view kBooleanTag = "BooleanValue";
constexpr std::string_view kLongTag = "LongValue";
constexpr std::string_view kListTag = "ListValue";
constexpr std::string_view kParameterListTag = "ParameterListValue";

// Past the nesting bound nothing more is written; the non-finite marker makes json::encode() refuse
// the document, naming the path where the bound was crossed.
json::Json overflowMarker() { return json::Json(std::numeric_limits<double>::quiet_NaN()); }

std::shared_ptr<Value> orPlaceholder(std::shared_ptr<Value> value) {
  return value ? std::move(value) : std::make_shared<Value>(std::string());
}

// Reads "value" as T and then "type" (both required) from the object at `path`.
template <class T>
json::Decoded<std::pair<T, std::string>> readScalar(const json::Json& json,
                                                    const std::string& path) {
  auto reader = json::ObjectReader::of(json, path);
  if (!reader) return std::unexpected(reader.error());
  auto value = reader->required<T>("value");
  if (!value) return std::unexpected(value.error());
  auto type = reader->required<std::string>("type");
  if (!type) return std::unexpected(type.error());
  return std::pair<T, std::string>{std::move(*value), std::move(*type)};
}

}  // namespace

// ---- Value ----

Value::Value(std::string type) : type_(std::move(type)) {}
Value::~Value() = default;

json::Json Value::writeJson(int depth) const {
  if (depth > model::kMaxValueNesting) return overflowMarker();
  json::Json out = json::Json::object();
  out["type"] = type_;
  return out;
}

std::expected<std::shared_ptr<Value>, json::EncodeError> Value::cloneAt(int depth) const {
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeepToCopy());
  return std::make_shared<Value>(type_);
}

json::Decoded<std::shared_ptr<Value>> Value::fromJson(const json::Json& json,
                                                      const std::string& path) {
  return readAny(json, path, 0);
}

json::Decoded<std::shared_ptr<Value>> Value::readAny(const json::Json& json,
                                                     const std::string& path, int depth) {
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeep(path));
  auto reader = json::ObjectReader::of(json, path);
  if (!reader) return std::unexpected(reader.error());
  auto type = reader->required<std::string>("type");
  if (!type) return std::unexpected(type.error());

  auto widen = [](auto decoded) -> json::Decoded<std::shared_ptr<Value>> {
    if (!decoded) return std::unexpected(decoded.error());
    return std::shared_ptr<Value>(std::move(*decoded));
  };
  if (*type == kStringTag) return widen(StringValue::fromJson(json, path));
  if (*type == kDoubleTag) return widen(DoubleValue::fromJson(json, path));
  if (*type == kBooleanTag) return widen(BooleanValue::fromJson(json, path));
  if (*type == kLongTag) return widen(LongValue::fromJson(json, path));
  if (*type == kListTag) return widen(ListValue::read(json, path, depth));
  if (*type == kParameterListTag) return widen(ParameterListValue::read(json, path, depth));
  return std::make_shared<Value>(std::move(*type));
}

// ---- scalars ----

StringValue::StringValue(std::string value)
    : Value(std::string(kStringTag)), value_(std::move(value)) {}

json::Json StringValue::writeJson(int depth) const {
  if (depth > model::kMaxValueNesting) return overflowMarker();
  json::Json out = json::Json::object();
  out["value"] = value_;
  out["type"] = type();
  return out;
}

std::expected<std::shared_ptr<Value>, json::EncodeError> StringValue::cloneAt(int depth) const {
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeepToCopy());
  auto copy = std::make_shared<StringValue>(value_);
  copy->setTypeReadFromJson(type());
  return copy;
}

json::Decoded<std::shared_ptr<StringValue>> StringValue::fromJson(const json::Json& json,
                                                                  const std::string& path) {
  auto read = readScalar<std::string>(json, path);
  if (!read) return std::unexpected(read.error());
  auto result = std::make_shared<StringValue>(std::move(read->first));
  result->setTypeReadFromJson(std::move(read->second));
  return result;
}

DoubleValue::DoubleValue(double value) : Value(std::string(kDoubleTag)), value_(value) {}

json::Json DoubleValue::writeJson(int depth) const {
  if (depth > model::kMaxValueNesting) return overflowMarker();
  json::Json out = json::Json::object();
  out["value"] = value_;  // a non-finite number stays one: json::encode() refuses it
  out["type"] = type();
  return out;
}

std::expected<std::shared_ptr<Value>, json::EncodeError> DoubleValue::cloneAt(int depth) const {
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeepToCopy());
  auto copy = std::make_shared<DoubleValue>(value_);
  copy->setTypeReadFromJson(type());
  return copy;
}

json::Decoded<std::shared_ptr<DoubleValue>> DoubleValue::fromJson(const json::Json& json,
                                                                  const std::string& path) {
  auto read = readScalar<double>(json, path);
  if (!read) return std::unexpected(read.error());
  auto result = std::make_shared<DoubleValue>(std::move(read->first));
  result->setTypeReadFromJson(std::move(read->second));
  return result;
}

BooleanValue::BooleanValue(bool value) : Value(std::string(kBooleanTag)), value_(value) {}

json::Json BooleanValue::writeJson(int depth) const {
  if (depth > model::kMaxValueNesting) return overflowMarker();
  json::Json out = json::Json::object();
  out["value"] = value_;
  out["type"] = type();
  return out;
}

std::expected<std::shared_ptr<Value>, json::EncodeError> BooleanValue::cloneAt(int depth) const {
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeepToCopy());
  auto copy = std::make_shared<BooleanValue>(value_);
  copy->setTypeReadFromJson(type());
  return copy;
}

json::Decoded<std::shared_ptr<BooleanValue>> BooleanValue::fromJson(const json::Json& json,
                                                                    const std::string& path) {
  auto read = readScalar<bool>(json, path);
  if (!read) return std::unexpected(read.error());
  auto result = std::make_shared<BooleanValue>(std::move(read->first));
  result->setTypeReadFromJson(std::move(read->second));
  return result;
}

LongValue::LongValue(std::int64_t value) : Value(std::string(kLongTag)), value_(value) {}

json::Json LongValue::writeJson(int depth) const {
  if (depth > model::kMaxValueNesting) return overflowMarker();
  json::Json out = json::Json::object();
  out["value"] = value_;
  out["type"] = type();
  return out;
}

std::expected<std::shared_ptr<Value>, json::EncodeError> LongValue::cloneAt(int depth) const {
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeepToCopy());
  auto copy = std::make_shared<LongValue>(value_);
  copy->setTypeReadFromJson(type());
  return copy;
}

json::Decoded<std::shared_ptr<LongValue>> LongValue::fromJson(const json::Json& json,
                                                              const std::string& path) {
  auto read = readScalar<std::int64_t>(json, path);
  if (!read) return std::unexpected(read.error());
  auto result = std::make_shared<LongValue>(std::move(read->first));
  result->setTypeReadFromJson(std::move(read->second));
  return result;
}

// ---- ListValue ----

ListValue::ListValue(std::vector<std::shared_ptr<Value>> value) : Value(std::string(kListTag)) {
  setValue(std::move(value));
}

void ListValue::setValue(std::vector<std::shared_ptr<Value>> value) {
  for (auto& element : value) element = orPlaceholder(std::move(element));
  value_ = std::move(value);
}

json::Json ListValue::writeJson(int depth) const {
  if (depth > model::kMaxValueNesting) return overflowMarker();
  json::Json out = json::Json::object();
  out["type"] = type();
  json::Json elements = json::Json::array();
  for (const auto& element : value_) elements.push_back(element->writeJson(depth + 1));
  out["value"] = std::move(elements);
  return out;
}

std::expected<std::shared_ptr<Value>, json::EncodeError> ListValue::cloneAt(int depth) const {
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeepToCopy());
  std::vector<std::shared_ptr<Value>> elements;
  elements.reserve(value_.size());
  for (const auto& element : value_) {
    auto copy = element->cloneAt(depth + 1);
    if (!copy) return std::unexpected(copy.error());
    elements.push_back(std::move(*copy));
  }
  auto copy = std::make_shared<ListValue>(std::move(elements));
  copy->setTypeReadFromJson(type());
  return copy;
}

json::Decoded<std::shared_ptr<ListValue>> ListValue::fromJson(const json::Json& json,
                                                              const std::string& path) {
  return read(json, path, 0);
}

json::Decoded<std::shared_ptr<ListValue>> ListValue::read(const json::Json& json,
                                                          const std::string& path, int depth) {
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeep(path));
  auto reader = json::ObjectReader::of(json, path);
  if (!reader) return std::unexpected(reader.error());
  const std::string valuePath = reader->childPath("value");
  auto array = reader->required<json::Json>("value");
  if (!array) return std::unexpected(array.error());
  if (!array->is_array()) {
    return std::unexpected(
        json::DecodeError{valuePath, "expected array, found " + std::string(array->type_name())});
  }
  std::vector<std::shared_ptr<Value>> elements;
  elements.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto element =
        Value::readAny((*array)[i], valuePath + "[" + std::to_string(i) + "]", depth + 1);
    if (!element) return std::unexpected(element.error());
    elements.push_back(std::move(*element));
  }
  auto type = reader->required<std::string>("type");
  if (!type) return std::unexpected(type.error());
  auto result = std::make_shared<ListValue>(std::move(elements));
  result->setTypeReadFromJson(std::move(*type));
  return result;
}

// ---- ParameterListValue ----

ParameterListValue::ParameterListValue(std::vector<EventParameter> value)
    : Value(std::string(kParameterListTag)), value_(std::move(value)) {}

json::Json ParameterListValue::writeJson(int depth) const {
  if (depth > model::kMaxValueNesting) return overflowMarker();
  json::Json out = json::Json::object();
  out["type"] = type();
  json::Json parameters = json::Json::array();
  for (const auto& parameter : value_) parameters.push_back(parameter.toJson(depth + 1));
  out["value"] = std::move(parameters);
  return out;
}

std::expected<std::shared_ptr<Value>, json::EncodeError> ParameterListValue::cloneAt(
    int depth) const {
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeepToCopy());
  std::vector<EventParameter> parameters;
  parameters.reserve(value_.size());
  for (const auto& parameter : value_) {
    auto copy = parameter.value()->cloneAt(depth + 1);
    if (!copy) return std::unexpected(copy.error());
    parameters.emplace_back(parameter.name(), std::move(*copy));
  }
  auto copy = std::make_shared<ParameterListValue>(std::move(parameters));
  copy->setTypeReadFromJson(type());
  return copy;
}

json::Decoded<std::shared_ptr<ParameterListValue>> ParameterListValue::fromJson(
    const json::Json& json, const std::string& path) {
  return read(json, path, 0);
}

json::Decoded<std::shared_ptr<ParameterListValue>> ParameterListValue::read(const json::Json& json,
                                                                            const std::string& path,
                                                                            int depth) {
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeep(path));
  auto reader = json::ObjectReader::of(json, path);
  if (!reader) return std::unexpected(reader.error());
  const std::string valuePath = reader->childPath("value");
  auto array = reader->required<json::Json>("value");
  if (!array) return std::unexpected(array.error());
  if (!array->is_array()) {
    return std::unexpected(
        json::DecodeError{valuePath, "expected array, found " + std::string(array->type_name())});
  }
  std::vector<EventParameter> parameters;
  parameters.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto parameter =
        EventParameter::fromJson((*array)[i], valuePath + "[" + std::to_string(i) + "]", depth + 1);
    if (!parameter) return std::unexpected(parameter.error());
    parameters.push_back(std::move(*parameter));
  }
  auto type = reader->required<std::string>("type");
  if (!type) return std::unexpected(type.error());
  auto result = std::make_shared<ParameterListValue>(std::move(parameters));
  result->setTypeReadFromJson(std::move(*type));
  return result;
}

}  // namespace vernalo

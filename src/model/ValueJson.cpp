/*
 * Converts value trees and parameters to JSON trees, to JSON text and back, and deep-copies them.
 * The WireForm entry points start the recursion at depth 0, each list level adds one, and every
 * recursive path stops once the depth exceeds model::kMaxValueNesting. Writing and copying pick
 * their branch from the object's dynamic class through visit(); reading picks it from the "type"
 * text in readValue(), which hands the same object on to readAs(). The tree writer and the text
 * writer are separate code for one form, so a change to one has to be made in the other.
 */
#include "model/ValueJson.hpp"

#include <limits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "model/ValueNesting.hpp"

namespace vernalo {
namespace {

// Groups the classes that share one branch in the writers, the copy and the reader. A further
// scalar class also needs its own line in visit() and readValue(), and an instantiation at the
// end.
template <class V>
concept Scalar = std::same_as<V, StringValue> || std::same_as<V, DoubleValue> ||
    std::same_as<V, BooleanValue> || std::same_as<V, LongValue>;

using Cloned = std::expected<std::shared_ptr<Value>, json::EncodeError>;

// Calls `f` with `value` as its concrete class when that is one of the six (all final, so the
// class is exact), else as a plain Value: a host's own subclass of Value has the plain form.
template <class F>
auto visit(const Value& value, F&& f) {
  // typeid on a reference to a polymorphic class gives the dynamic class, and the comparison is
  // exact, so a subclass of Value matches none of the tests. Every call of `f` must return the
  // same type because one auto return type is deduced from them all.
  const std::type_info& cls = typeid(value);
  if (cls == typeid(StringValue)) return f(static_cast<const StringValue&>(value));
  if (cls == typeid(DoubleValue)) return f(static_cast<const DoubleValue&>(value));
  if (cls == typeid(BooleanValue)) return f(static_cast<const BooleanValue&>(value));
  if (cls == typeid(LongValue)) return f(static_cast<const LongValue&>(value));
  if (cls == typeid(ListValue)) return f(static_cast<const ListValue&>(value));
  if (cls == typeid(ParameterListValue)) return f(static_cast<const ParameterListValue&>(value));
  return f(value);
}

// Past the nesting bound nothing more is written; the non-finite marker makes json::encode() refuse
// the document, naming the path where the bound was crossed.
json::Json overflowMarker() { return json::Json(std::numeric_limits<double>::quiet_NaN()); }

json::Json writeValue(const Value& value, int depth);

// Passes `depth` on unchanged: a parameter is not a level of its own. The enclosing list has
// already added one, and a top-level parameter's value starts at 0.
json::Json writeParameter(const EventParameter& parameter, int depth) {
  json::Json out = json::Json::object();
  out["name"] = parameter.name();
  out["value"] = writeValue(*parameter.value(), depth);
  return out;
}

json::Json writeValue(const Value& value, int depth) {
  // Depth equal to the bound is still written. With a bound of 2, depths 0, 1 and 2 would pass and
  // a value at depth 3 would become the marker.
  if (depth > model::kMaxValueNesting) return overflowMarker();
  return visit(value, [depth]<class V>(const V& v) {
    json::Json out = json::Json::object();
    if constexpr (Scalar<V>) {
      out["value"] = v.value();  // a non-finite number stays one: json::encode() refuses it
      out["type"] = v.type();
    } else if constexpr (std::same_as<V, ListValue>) {
      out["type"] = v.type();
      json::Json elements = json::Json::array();
      // Dereferenced without a check because ListValue::setValue() leaves no null element.
      for (const auto& element : v.value()) elements.push_back(writeValue(*element, depth + 1));
      out["value"] = std::move(elements);
    } else if constexpr (std::same_as<V, ParameterListValue>) {
      out["type"] = v.type();
      json::Json parameters = json::Json::array();
      for (const auto& parameter : v.value()) {
        parameters.push_back(writeParameter(parameter, depth + 1));
      }
      out["value"] = std::move(parameters);
    } else {
      // Only the tag is written here, so data that a host's subclass adds does not reach the JSON.
      out["type"] = v.type();
    }
    return out;
  });
}

// writeValue()'s text: the same members in the same order. Past the nesting bound the writer
// fails, where the tree carries its non-finite marker.
void writeValueText(const Value& value, int depth, json::TextWriter& out);

// Text counterpart of writeParameter(): the name, then the value at the same depth.
void writeParameterText(const EventParameter& parameter, int depth, json::TextWriter& out) {
  out.beginObject();
  out.key("name");
  out.string(parameter.name());
  out.key("value");
  writeValueText(*parameter.value(), depth, out);
  out.endObject();
}

void writeValueText(const Value& value, int depth, json::TextWriter& out) {
  if (depth > model::kMaxValueNesting) {
    // Nothing is returned to the enclosing calls, which go on to their closing brackets; the
    // refusal is known only through `out`.
    out.fail();
    return;
  }
  visit(value, [depth, &out]<class V>(const V& v) {
    out.beginObject();
    // Scalars put "value" before "type", and both lists put "type" first. The order matters here
    // because the text is produced as the calls are made.
    if constexpr (Scalar<V>) {
      out.key("value");
      json::writeText(v.value(), out);
      out.key("type");
      out.string(v.type());
    } else if constexpr (std::same_as<V, ListValue>) {
      out.key("type");
      out.string(v.type());
      out.key("value");
      out.beginArray();
      for (const auto& element : v.value()) writeValueText(*element, depth + 1, out);
      out.endArray();
    } else if constexpr (std::same_as<V, ParameterListValue>) {
      out.key("type");
      out.string(v.type());
      out.key("value");
      out.beginArray();
      for (const auto& parameter : v.value()) writeParameterText(parameter, depth + 1, out);
      out.endArray();
    } else {
      out.key("type");
      out.string(v.type());
    }
    out.endObject();
  });
}

// Reports excess depth as an error instead of a marker. The error passes unchanged through every
// enclosing call, and the copies made so far are released with their shared_ptrs.
Cloned cloneValue(const Value& value, int depth) {
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeepToCopy());
  return visit(value, [depth]<class V>(const V& v) -> Cloned {
    std::shared_ptr<Value> copy;
    if constexpr (Scalar<V>) {
      copy = std::make_shared<V>(v.value());
    } else if constexpr (std::same_as<V, ListValue>) {
      std::vector<std::shared_ptr<Value>> elements;
      elements.reserve(v.value().size());
      // Every visit to an element makes a new object, so one Value held in two slots of the list
      // becomes two separate copies.
      for (const auto& element : v.value()) {
        auto elementCopy = cloneValue(*element, depth + 1);
        if (!elementCopy) return std::unexpected(elementCopy.error());
        elements.push_back(std::move(*elementCopy));
      }
      copy = std::make_shared<ListValue>(std::move(elements));
    } else if constexpr (std::same_as<V, ParameterListValue>) {
      std::vector<EventParameter> parameters;
      parameters.reserve(v.value().size());
      for (const auto& parameter : v.value()) {
        auto valueCopy = cloneValue(*parameter.value(), depth + 1);
        if (!valueCopy) return std::unexpected(valueCopy.error());
        parameters.emplace_back(parameter.name(), std::move(*valueCopy));
      }
      copy = std::make_shared<ParameterListValue>(std::move(parameters));
    } else {
      // An object of a host's subclass is copied as a plain Value that has only its type text.
      copy = std::make_shared<Value>(v.type());
    }
    // The list constructors set their own class name as the tag, but the original may carry
    // another one that readAs() kept. Without this step the copy of such a list would be written
    // with a different "type".
    WireForm<Value>::keepType(*copy, v.type());
    return copy;
  });
}

json::Decoded<std::shared_ptr<Value>> readValue(const json::Json& json, const std::string& path,
                                                int depth);

// Reads "name" before "value", so when both are bad the error is about the name. The value is read
// at the parameter's own depth, as writeParameter() writes it.
json::Decoded<EventParameter> readParameter(const json::Json& json, const std::string& path,
                                            int depth) {
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeep(path));
  auto reader = json::ObjectReader::of(json, path);
  if (!reader) return std::unexpected(reader.error());
  auto name = reader->required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  // The member is passed on as raw JSON, since its class is known only after its own "type" has
  // been read.
  const json::Json* valueJson = reader->find("value");
  if (valueJson == nullptr) {
    return std::unexpected(json::DecodeError{reader->childPath("value"), "key missing"});
  }
  auto value = readValue(*valueJson, reader->childPath("value"), depth);
  if (!value) return std::unexpected(value.error());
  return EventParameter(std::move(*name), std::move(*value));
}

// "value" as an array whose every element `readElement(element, path, depth + 1)` reads.
template <class Element, class ReadElement>
json::Decoded<std::vector<Element>> readElements(const json::ObjectReader& reader, int depth,
                                                 ReadElement readElement) {
  // Serves both the array's own error and the element paths: the third element is reported at this
  // path followed by "[2]".
  const std::string valuePath = reader.childPath("value");
  auto array = reader.required<json::Json>("value");
  if (!array) return std::unexpected(array.error());
  if (!array->is_array()) {
    return std::unexpected(
        json::DecodeError{valuePath, "expected array, found " + std::string(array->type_name())});
  }
  std::vector<Element> elements;
  elements.reserve(array->size());
  // The first element that fails ends the read with its own error; no partial list is returned.
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto element = readElement((*array)[i], valuePath + "[" + std::to_string(i) + "]", depth + 1);
    if (!element) return std::unexpected(element.error());
    elements.push_back(std::move(*element));
  }
  return elements;
}

// Class V read by itself: its "value", then "type" (both required), the tag kept as read.
template <class V>
json::Decoded<std::shared_ptr<V>> readAs(const json::Json& json, const std::string& path,
                                         int depth) {
  // Coming from readValue() the depth is the same one, because choosing the class of a value is
  // not a further level.
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeep(path));
  auto reader = json::ObjectReader::of(json, path);
  if (!reader) return std::unexpected(reader.error());
  std::shared_ptr<V> result;
  if constexpr (Scalar<V>) {
    using Held = std::remove_cvref_t<decltype(std::declval<const V&>().value())>;
    // Held is the accessor's return type without const and reference: an accessor returning const
    // std::string& makes the reader ask for a std::string.
    auto value = reader->template required<Held>("value");
    if (!value) return std::unexpected(value.error());
    result = std::make_shared<V>(std::move(*value));
  } else if constexpr (std::same_as<V, ListValue>) {
    auto elements = readElements<std::shared_ptr<Value>>(*reader, depth, readValue);
    if (!elements) return std::unexpected(elements.error());
    result = std::make_shared<ListValue>(std::move(*elements));
  } else {
    // Stops the build if a class without its own branch gets here, instead of letting it be read
    // as a parameter list.
    static_assert(std::same_as<V, ParameterListValue>);
    auto parameters = readElements<EventParameter>(*reader, depth, readParameter);
    if (!parameters) return std::unexpected(parameters.error());
    result = std::make_shared<ParameterListValue>(std::move(*parameters));
  }
  // Read after "value", so a typed read of an object with both members bad reports the value.
  // Through readValue() the type has already been checked.
  auto type = reader->template required<std::string>("type");
  if (!type) return std::unexpected(type.error());
  // Replaces the tag set at construction with the text that was read, so that writing the value
  // again gives the same "type".
  WireForm<Value>::keepType(*result, std::move(*type));
  return result;
}

json::Decoded<std::shared_ptr<Value>> readValue(const json::Json& json, const std::string& path,
                                                int depth) {
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeep(path));
  auto reader = json::ObjectReader::of(json, path);
  if (!reader) return std::unexpected(reader.error());
  auto type = reader->required<std::string>("type");
  if (!type) return std::unexpected(type.error());

  // Turns the pointer to the concrete class into a pointer to Value, so the branches below share
  // one return type. Errors keep their path and text.
  auto widen = [](auto decoded) -> json::Decoded<std::shared_ptr<Value>> {
    if (!decoded) return std::unexpected(decoded.error());
    return std::shared_ptr<Value>(std::move(*decoded));
  };
  // The tags are compared exactly, so a text that differs only in letter case falls through to the
  // plain Value at the end. On a match, readAs() opens the same object again from the start.
  if (*type == StringValue::kClassName) return widen(readAs<StringValue>(json, path, depth));
  if (*type == DoubleValue::kClassName) return widen(readAs<DoubleValue>(json, path, depth));
  if (*type == BooleanValue::kClassName) return widen(readAs<BooleanValue>(json, path, depth));
  if (*type == LongValue::kClassName) return widen(readAs<LongValue>(json, path, depth));
  if (*type == ListValue::kClassName) return widen(readAs<ListValue>(json, path, depth));
  if (*type == ParameterListValue::kClassName) {
    return widen(readAs<ParameterListValue>(json, path, depth));
  }
  return std::make_shared<Value>(std::move(*type));
}

}  // namespace

json::Json WireForm<Value>::toJson(const Value& value) { return writeValue(value, 0); }

json::Decoded<std::shared_ptr<Value>> WireForm<Value>::fromJson(const json::Json& json,
                                                                const std::string& path) {
  return readValue(json, path, 0);
}

std::expected<std::shared_ptr<Value>, json::EncodeError> WireForm<Value>::clone(
    const Value& value) {
  return cloneValue(value, 0);
}

// The constraint has to match the header's partial specialization, or this would not define its
// member.
template <class T>
requires std::derived_from<T, Value> &&(!std::same_as<T, Value>)
    json::Decoded<std::shared_ptr<T>> WireForm<T>::fromJson(const json::Json& json,
                                                            const std::string& path) {
  return readAs<T>(json, path, 0);
}

// The header declares these instantiations extern and the body of fromJson() is only here, so a
// class without its line here would leave its callers with an unresolved symbol at link time.
template struct WireForm<StringValue>;
template struct WireForm<DoubleValue>;
template struct WireForm<BooleanValue>;
template struct WireForm<LongValue>;
template struct WireForm<ListValue>;
template struct WireForm<ParameterListValue>;

// Starting at 0 gives the parameter's value the whole nesting bound, the same as a value written
// by itself.
json::Json WireForm<EventParameter>::toJson(const EventParameter& parameter) {
  return writeParameter(parameter, 0);
}

void WireForm<EventParameter>::writeText(const EventParameter& parameter, json::TextWriter& out) {
  writeParameterText(parameter, 0, out);
}

json::Decoded<EventParameter> WireForm<EventParameter>::fromJson(const json::Json& json,
                                                                 const std::string& path) {
  return readParameter(json, path, 0);
}

}  // namespace vernalo

#pragma once
// The wire forms of the value family and of EventParameter (see vernalo/Value.hpp and
// vernalo/EventParameter.hpp for the forms themselves), and the deep copy of a value.
//
// Nesting: every reader refuses values nested deeper than model::kMaxValueNesting; writers never
// fail themselves, and what json::encode() then refuses is a non-finite DoubleValue, invalid UTF-8,
// and nesting past that bound (which only a list that holds itself reaches: the overflow is written
// as a non-finite number instead of recursing without end).

#include <concepts>
#include <expected>
#include <memory>
#include <string>

#include <vernalo/EventParameter.hpp>
#include <vernalo/Value.hpp>

#include "json/Json.hpp"

namespace vernalo {

template <>
struct WireForm<Value> {
  // The form of the object's concrete class (a plain Value's for any class but the six).
  static json::Json toJson(const Value& value);

  // A value whose class is not fixed by its place: "type" decides. One of the six tags builds that
  // class (read as WireForm<ThatClass> does); any other text builds a plain Value carrying it and
  // ignores the other members.
  static json::Decoded<std::shared_ptr<Value>> fromJson(const json::Json& json,
                                                        const std::string& path = "");

  // A deep copy: new value objects all the way down (parameters of a ParameterListValue included),
  // each with the tag and class of its original. Fails, instead of recursing without end, on
  // nesting deeper than the bound.
  static std::expected<std::shared_ptr<Value>, json::EncodeError> clone(const Value& value);

  // Gives `value` the tag `type` as it was read or copied, even when it names another class.
  static void keepType(Value& value, std::string type) { value.type_ = std::move(type); }
};

// One of the six classes read by itself: its "value" and "type" (kept as read, even when it names
// another class), both required. For the two lists each element is read as WireForm<Value> (or as
// a parameter) reads it.
template <class T>
requires std::derived_from<T, Value> &&(!std::same_as<T, Value>)struct WireForm<T> {
  static json::Json toJson(const T& value) { return WireForm<Value>::toJson(value); }
  static json::Decoded<std::shared_ptr<T>> fromJson(const json::Json& json,
                                                    const std::string& path = "");
};

extern template struct WireForm<StringValue>;
extern template struct WireForm<DoubleValue>;
extern template struct WireForm<BooleanValue>;
extern template struct WireForm<LongValue>;
extern template struct WireForm<ListValue>;
extern template struct WireForm<ParameterListValue>;

template <>
struct WireForm<EventParameter> {
  // {"name": ..., "value": <the value's own form>}.
  static json::Json toJson(const EventParameter& parameter);
  // toJson()'s text, written without the tree; the writer fails where json::encode() would refuse
  // the tree (a non-finite number, invalid UTF-8, nesting past the bound).
  static void writeText(const EventParameter& parameter, json::TextWriter& out);
  // Requires "name" (string) and "value" (an object whose "type" picks the value class).
  static json::Decoded<EventParameter> fromJson(const json::Json& json,
                                                const std::string& path = "");
};

}  // namespace vernalo

#pragma once
// The typed value of an event parameter: a plain `Value` (a bare type tag) and its six concrete
// classes. Values are reference objects shared through std::shared_ptr: a parameter, a list and a
// catalogue event hold the caller's value objects themselves, never copies. They carry no lock; the
// framework snapshots them (clone()) when an event is handed over for logging, so a host that
// changes a value later cannot race with the thread that encodes it.
//
// JSON forms (members in this order):
//   plain Value                    {"type": tag}
//   String/Double/Boolean/Long     {"value": string|number|bool|integer, "type": tag}
//   ListValue                      {"type": "ListValue", "value": [value objects]}
//   ParameterListValue             {"type": "ParameterListValue", "value": [parameter objects]}

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vernalo/EventParameter.hpp>
#include <vernalo/Json.hpp>

namespace vernalo {

class Value {
 public:
  // A plain value carrying `type` as its tag (any text).
  explicit Value(std::string type);
  virtual ~Value();
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  // The type tag: the concrete class's name for the six classes, unless read by itself from JSON
  // that said otherwise.
  const std::string& type() const noexcept { return type_; }

  // The unqualified name of the object's class ("StringValue", …, "Value"), whatever its tag says.
  virtual std::string_view className() const noexcept { return "Value"; }

  // The form of the concrete class. Never fails; what json::encode() then refuses: a non-finite
  // DoubleValue, invalid UTF-8, and nesting deeper than json::kMaxDepth (which only a list that
  // holds itself reaches: the overflow is written as a non-finite number instead of recursing
  // without end).
  json::Json toJson() const { return writeJson(0); }

  // Reads a value whose class is not fixed by its place: "type" decides. One of the six tags builds
  // that class (read as its own fromJson does); any other text builds a plain Value carrying it and
  // ignores the other members. Nesting deeper than json::kMaxDepth is refused.
  static json::Decoded<std::shared_ptr<Value>> fromJson(const json::Json& json,
                                                        const std::string& path = "");

  // A deep copy: new value objects all the way down (parameters of a ParameterListValue included).
  // Fails, instead of recursing without end, on nesting deeper than json::kMaxDepth.
  std::expected<std::shared_ptr<Value>, json::EncodeError> clone() const { return cloneAt(0); }

 protected:
  friend class EventParameter;
  friend class ListValue;
  friend class ParameterListValue;

  virtual json::Json writeJson(int depth) const;
  virtual std::expected<std::shared_ptr<Value>, json::EncodeError> cloneAt(int depth) const;
  static json::Decoded<std::shared_ptr<Value>> readAny(const json::Json& json,
                                                       const std::string& path, int depth);
  // Keeps a tag read from JSON (or copied) as it was, even when it names another class.
  void setTypeReadFromJson(std::string type) { type_ = std::move(type); }

 private:
  std::string type_;
};

class StringValue final : public Value {
 public:
  explicit StringValue(std::string value);
  const std::string& value() const noexcept { return value_; }
  void setValue(std::string value) { value_ = std::move(value); }
  std::string_view className() const noexcept override { return "StringValue"; }

  // Reads this class by itself: "value" (string) and "type" (stored unchanged), both required.
  static json::Decoded<std::shared_ptr<StringValue>> fromJson(const json::Json& json,
                                                              const std::string& path = "");

 protected:
  json::Json writeJson(int depth) const override;
  std::expected<std::shared_ptr<Value>, json::EncodeError> cloneAt(int depth) const override;

 private:
  std::string value_;
};

class DoubleValue final : public Value {
 public:
  explicit DoubleValue(double value);
  double value() const noexcept { return value_; }
  void setValue(double value) noexcept { value_ = value; }
  std::string_view className() const noexcept override { return "DoubleValue"; }

  // "value" (any number) and "type", both required.
  static json::Decoded<std::shared_ptr<DoubleValue>> fromJson(const json::Json& json,
                                                              const std::string& path = "");

 protected:
  json::Json writeJson(int depth) const override;
  std::expected<std::shared_ptr<Value>, json::EncodeError> cloneAt(int depth) const override;

 private:
  double value_;
};

class BooleanValue final : public Value {
 public:
  explicit BooleanValue(bool value);
  bool value() const noexcept { return value_; }
  void setValue(bool value) noexcept { value_ = value; }
  std::string_view className() const noexcept override { return "BooleanValue"; }

  // "value" (true or false) and "type", both required.
  static json::Decoded<std::shared_ptr<BooleanValue>> fromJson(const json::Json& json,
                                                               const std::string& path = "");

 protected:
  json::Json writeJson(int depth) const override;
  std::expected<std::shared_ptr<Value>, json::EncodeError> cloneAt(int depth) const override;

 private:
  bool value_;
};

class LongValue final : public Value {
 public:
  explicit LongValue(std::int64_t value);
  std::int64_t value() const noexcept { return value_; }
  void setValue(std::int64_t value) noexcept { value_ = value; }
  std::string_view className() const noexcept override { return "LongValue"; }

  // "value" (an integer within the signed 64-bit range) and "type", both required.
  static json::Decoded<std::shared_ptr<LongValue>> fromJson(const json::Json& json,
                                                            const std::string& path = "");

 protected:
  json::Json writeJson(int depth) const override;
  std::expected<std::shared_ptr<Value>, json::EncodeError> cloneAt(int depth) const override;

 private:
  std::int64_t value_;
};

class ListValue final : public Value {
 public:
  // Null elements are stored as plain Values with an empty tag.
  explicit ListValue(std::vector<std::shared_ptr<Value>> value);
  const std::vector<std::shared_ptr<Value>>& value() const noexcept { return value_; }
  void setValue(std::vector<std::shared_ptr<Value>> value);
  std::string_view className() const noexcept override { return "ListValue"; }

  // "value" (array, each element read as Value::fromJson) and "type", both required.
  static json::Decoded<std::shared_ptr<ListValue>> fromJson(const json::Json& json,
                                                            const std::string& path = "");

 protected:
  friend class Value;
  json::Json writeJson(int depth) const override;
  std::expected<std::shared_ptr<Value>, json::EncodeError> cloneAt(int depth) const override;
  static json::Decoded<std::shared_ptr<ListValue>> read(const json::Json& json,
                                                        const std::string& path, int depth);

 private:
  std::vector<std::shared_ptr<Value>> value_;
};

// One e-commerce item (and any other nested parameter list) inside an event.
class ParameterListValue final : public Value {
 public:
  explicit ParameterListValue(std::vector<EventParameter> value);
  const std::vector<EventParameter>& value() const noexcept { return value_; }
  void setValue(std::vector<EventParameter> value) { value_ = std::move(value); }
  std::string_view className() const noexcept override { return "ParameterListValue"; }

  // "value" (array of parameter objects) and "type", both required.
  static json::Decoded<std::shared_ptr<ParameterListValue>> fromJson(const json::Json& json,
                                                                     const std::string& path = "");

 protected:
  friend class Value;
  json::Json writeJson(int depth) const override;
  std::expected<std::shared_ptr<Value>, json::EncodeError> cloneAt(int depth) const override;
  static json::Decoded<std::shared_ptr<ParameterListValue>> read(const json::Json& json,
                                                                 const std::string& path,
                                                                 int depth);

 private:
  std::vector<EventParameter> value_;
};

}  // namespace vernalo

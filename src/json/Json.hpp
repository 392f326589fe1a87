#pragma once
// Strict JSON reading and checked JSON writing: the one kit every wire model uses.
//
// Readers behave like the platform's strict decoder: a required key that is missing, null or of the
// wrong type fails the whole value; integers must be integral and in range; unknown keys are
// ignored. Writers keep declared member order (ordered_json), omit absent optionals (never null)
// and refuse what cannot be represented faithfully (non-finite numbers, invalid UTF-8) instead of
// silently writing null. Every error names where the fault is (the key path of the offending value,
// "threads[2].stackTrace[0].lineNumber", or the byte offset in a text) and what kind of fault it
// is, never the text that was read.
//
// A plain wire model declares its fields once, in a table both directions read:
//
//   constexpr auto kBatteryFields = json::fields(json::required("level", &Battery::level),
//                                                json::required("state", &Battery::state));
//   json::Json Battery::toJson() const { return kBatteryFields.write(*this); }
//   json::Decoded<Battery> Battery::fromJson(const json::Json& value, const std::string& path) {
//     return kBatteryFields.read(value, path);
//   }
//
// A field holds a scalar (bool, integers, double, float, std::string), a model, a list
// (std::vector), a map of strings to values (std::map<std::string, …>), an enumeration written as
// its raw string (see EnumText) or a kept JSON value; an optional field holds std::optional<…> (or
// a shared pointer to a model that reads itself into one) and is left out when empty.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <vernalo/Export.hpp>

// Inside a reader returning Decoded<…>: assigns the value of a Decoded expression to `out`, or
// returns its error.
#define VERNALO_JSON_READ(out, expr)                           \
  do {                                                         \
    auto vernalo_r = (expr);                                   \
    if (!vernalo_r) return std::unexpected(vernalo_r.error()); \
    (out) = std::move(*vernalo_r);                             \
  } while (false)

namespace vernalo::json {

using Json = nlohmann::ordered_json;

// Deeper documents are refused at parse time so hostile input cannot exhaust the stack later.
inline constexpr int kMaxDepth = 512;
// Longer texts are refused before parsing. Far above any body the service sends or the SDK stores.
inline constexpr std::size_t kMaxParseBytes = std::size_t{16} << 20;

struct DecodeError {
  std::string path;  // key path of the offending value, e.g. "state.battery.level"; "" = the root
  std::string message;  // what was wrong, e.g. "key missing", "expected integer, found string"
  std::string describe() const { return path.empty() ? message : path + ": " + message; }
};

struct EncodeError {
  std::string path;
  std::string message;
  std::string describe() const { return path.empty() ? message : path + ": " + message; }
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

struct ParseLimits {
  int maxDepth = kMaxDepth;
  std::size_t maxBytes = kMaxParseBytes;
};

// Parses text in time linear in its length; objects keep the order of their members. A key given
// twice keeps the place of its first appearance and the value of its last. Fails (never throws) on
// a text longer than limits.maxBytes (checked before reading), a syntax error, invalid UTF-8, a
// number out of range and nesting deeper than limits.maxDepth; the error names the byte offset and
// the kind of error, never the text read.
Decoded<Json> parse(std::string_view text, ParseLimits limits = {});

// Serialises compactly in one pass. Fails on a non-finite number, a string or key that is not valid
// UTF-8, or nesting deeper than kMaxDepth, naming the path of the offender.
std::expected<std::string, EncodeError> encode(const Json& value);

// Checks a value for what encode() would refuse, without serialising it, and names the first
// offender. Slow (it builds the path of every value): encode() runs it only once it knows the value
// fails.
std::optional<EncodeError> checkEncodable(const Json& value);

// Whether no array or object in `value` lies deeper than maxDepth levels. Iterative: call it before
// copying or comparing a value that did not come from parse(), since those operations recurse.
bool withinDepth(const Json& value, int maxDepth = kMaxDepth);

// An empty object with room for `members` members, for writers that build one by hand. The ordered
// object is a vector whose growth copies (not moves) the values already inside.
inline Json objectWithCapacity(std::size_t members) {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(members);
  return out;
}

// "path[index]".
std::string indexPath(const std::string& path, std::size_t index);
// "path.key", or "key" at the root.
std::string memberPath(const std::string& path, std::string_view key);

// Typed reads of one scalar. `path` is the value's own path, used in errors. Integers accept
// integral floating values (50.0) and refuse 50.5 and anything out of T's range (for uint64_t,
// anything negative); double accepts any JSON number; bool accepts only true/false. as<Json> gives
// a copy of any value, null included.
template <class T>
Decoded<T> as(const Json& value, const std::string& path);

template <>
Decoded<bool> as<bool>(const Json& value, const std::string& path);
template <>
Decoded<int> as<int>(const Json& value, const std::string& path);
template <>
Decoded<std::int64_t> as<std::int64_t>(const Json& value, const std::string& path);
template <>
Decoded<std::uint64_t> as<std::uint64_t>(const Json& value, const std::string& path);
template <>
Decoded<double> as<double>(const Json& value, const std::string& path);
template <>
Decoded<std::string> as<std::string>(const Json& value, const std::string& path);
template <>
Decoded<Json> as<Json>(const Json& value, const std::string& path);

// ---- what a field may hold ----

namespace detail {

template <class T>
concept OwnForm = requires(const T& model, const Json& value) {
  { model.toJson() } -> std::convertible_to<Json>;
  { T::fromJson(value) } -> std::same_as<Decoded<T>>;
};

template <class T>
concept OuterForm = requires(const T& model, const Json& value) {
  { WireForm<T>::toJson(model) } -> std::convertible_to<Json>;
  { WireForm<T>::fromJson(value) } -> std::same_as<Decoded<T>>;
};

}  // namespace detail

// A model reads and writes itself, either through its own members (`Json toJson() const` and
// `static Decoded<T> fromJson(const Json&, const std::string& path = "")`) or, for a public type,
// through the WireForm<T> its area specialises in an internal header (`static Json toJson(const
// T&)` and `static Decoded<T> fromJson(const Json&, const std::string& path = "")`; include that
// header wherever T is read or written). A reader without the path argument also serves; its errors
// are then placed below the path.
template <class T>
concept Model = detail::OwnForm<T> || detail::OuterForm<T>;

// Writes a model in its JSON form.
template <Model T>
Json writeModel(const T& model) {
  if constexpr (detail::OwnForm<T>) {
    return model.toJson();
  } else {
    return WireForm<T>::toJson(model);
  }
}

namespace detail {
template <class T>
struct SharedConst : std::false_type {};
template <class X>
struct SharedConst<std::shared_ptr<const X>> : std::true_type {
  using Target = X;
};
}  // namespace detail

// An immutable model shared by pointer, whose reader builds the pointer itself (a chain of causes,
// say): std::shared_ptr<const X> with `Json X::toJson() const` and `static
// Decoded<std::shared_ptr<const X>> X::fromJson(const Json&, const std::string& path)`.
template <class T>
concept SharedModel = detail::SharedConst<T>::value &&
    requires(const T& model, const Json& value, const std::string& path) {
  { model->toJson() } -> std::convertible_to<Json>;
  { detail::SharedConst<T>::Target::fromJson(value, path) } -> std::same_as<Decoded<T>>;
};

// The raw strings of an enumeration written as a string. Specialise next to the enumeration:
//   template <>
//   struct json::EnumText<PowerMode>
//       : json::EnumFunctions<PowerMode, &rawValue, &powerModeFromRaw> {};
// `fromRaw` answers the case of a raw string or nothing, which fails the read ("unknown value").
template <class E>
struct EnumText {};

template <class E, const char* (*Raw)(E), std::optional<E> (*FromRaw)(std::string_view)>
struct EnumFunctions {
  static const char* raw(E value) { return Raw(value); }
  static std::optional<E> fromRaw(std::string_view raw) { return FromRaw(raw); }
};

template <class E>
concept RawEnum = std::is_enum_v<E> && requires(E value, std::string_view raw) {
  { EnumText<E>::raw(value) } -> std::convertible_to<const char*>;
  { EnumText<E>::fromRaw(raw) } -> std::same_as<std::optional<E>>;
};

namespace detail {

template <class T>
struct ListOf : std::false_type {};
template <class U>
struct ListOf<std::vector<U>> : std::true_type {
  using Element = U;
};

template <class T>
struct MapOf : std::false_type {};
template <class U>
struct MapOf<std::map<std::string, U>> : std::true_type {
  using Mapped = U;
};

// What an optional field holds: std::optional<U> (held value U) or a shared model (held value the
// pointer itself, absent when null).
template <class T>
struct Maybe : std::false_type {};
template <class U>
struct Maybe<std::optional<U>> : std::true_type {
  using Held = U;
  static bool present(const std::optional<U>& v) { return v.has_value(); }
  static const U& held(const std::optional<U>& v) { return *v; }
};
template <SharedModel T>
struct Maybe<T> : std::true_type {
  using Held = T;
  static bool present(const T& v) { return v != nullptr; }
  static const T& held(const T& v) { return v; }
};

// Values whose errors carry exactly the path they were read at, so the path is built only for a
// failure.
template <class T>
inline constexpr bool kLeaf =
    std::is_arithmetic_v<T> || std::is_same_v<T, std::string> || RawEnum<T>;

[[noreturn]] void duplicateFieldKey();  // reached only while a table is built at compile time

}  // namespace detail

template <class T>
Decoded<T> decode(const Json& value, const std::string& path);

// Reads one value at a path computed only when needed (`pathOf()` gives the std::string).
template <class T, class PathOf>
Decoded<T> decodeAt(const Json& value, const PathOf& pathOf);

namespace detail {

template <class T>
Decoded<T> readLeaf(const Json& value) {
  // Never destroyed: a decode may run on another thread while the process exits.
  static const std::string& kHere = *new std::string();
  if (value.is_null()) return std::unexpected(DecodeError{"", "value is null"});
  if constexpr (RawEnum<T>) {
    if (!value.is_string()) {
      return std::unexpected(
          DecodeError{"", std::string("expected string, found ") + value.type_name()});
    }
    std::optional<T> e = EnumText<T>::fromRaw(value.get_ref<const std::string&>());
    if (!e) return std::unexpected(DecodeError{"", "unknown value"});
    return *e;
  } else if constexpr (std::is_same_v<T, float>) {
    auto d = as<double>(value, kHere);
    if (!d) return std::unexpected(d.error());
    return static_cast<float>(*d);
  } else {
    return as<T>(value, kHere);
  }
}

template <Model T>
Decoded<T> readModel(const Json& value, const std::string& path) {
  auto readWith = [&]<class Form>() -> Decoded<T> {
    if constexpr (requires { Form::fromJson(value, path); }) {
      return Form::fromJson(value, path);
    } else {
      auto r = Form::fromJson(value);
      if (!r && !path.empty()) {
        const std::string& below = r.error().path;
        r.error().path = below.empty()          ? path
                         : below.front() == '[' ? path + below
                                                : path + "." + below;
      }
      return r;
    }
  };
  if constexpr (OwnForm<T>) {
    return readWith.template operator()<T>();
  } else {
    return readWith.template operator()<WireForm<T>>();
  }
}

template <class U>
Decoded<std::vector<U>> readList(const Json& value, const std::string& path) {
  if (!value.is_array()) {
    return std::unexpected(
        DecodeError{path, std::string("expected array, found ") + value.type_name()});
  }
  const auto& elements = value.get_ref<const Json::array_t&>();
  std::vector<U> out;
  out.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto element = decodeAt<U>(elements[i], [&] { return indexPath(path, i); });
    if (!element) return std::unexpected(std::move(element.error()));
    out.push_back(std::move(*element));
  }
  return out;
}

template <class U>
Decoded<std::map<std::string, U>> readMap(const Json& value, const std::string& path) {
  if (!value.is_object()) {
    return std::unexpected(
        DecodeError{path, std::string("expected object, found ") + value.type_name()});
  }
  std::map<std::string, U> out;
  for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
    auto read = decodeAt<U>(member, [&] { return memberPath(path, key); });
    if (!read) return std::unexpected(std::move(read.error()));
    out.insert_or_assign(key, std::move(*read));
  }
  return out;
}

// A member of an object: missing, null (unless T is Json) or mistyped fails.
template <class T>
Decoded<T> readRequired(const Json* member, std::string_view key, const std::string& parent) {
  auto pathOf = [&] { return memberPath(parent, key); };
  if (member == nullptr) return std::unexpected(DecodeError{pathOf(), "key missing"});
  if constexpr (!std::is_same_v<T, Json>) {
    if (member->is_null()) return std::unexpected(DecodeError{pathOf(), "value is null"});
  }
  return decodeAt<T>(*member, pathOf);
}

// A member of an object: missing or null gives nothing; present and mistyped fails.
template <class T>
Decoded<std::optional<T>> readOptional(const Json* member, std::string_view key,
                                       const std::string& parent) {
  if (member == nullptr || member->is_null()) return std::optional<T>{};
  auto read = decodeAt<T>(*member, [&] { return memberPath(parent, key); });
  if (!read) return std::unexpected(std::move(read.error()));
  return std::optional<T>{std::move(*read)};
}

}  // namespace detail

// Reads one value of T at `path`: a model through its own reader (null included, which the model
// refuses as no object); anything else null fails with "value is null", then by its kind.
template <class T>
Decoded<T> decode(const Json& value, const std::string& path) {
  if constexpr (Model<T>) {
    return detail::readModel<T>(value, path);
  } else if constexpr (SharedModel<T>) {
    return detail::SharedConst<T>::Target::fromJson(value, path);
  } else if constexpr (detail::kLeaf<T>) {
    auto r = detail::readLeaf<T>(value);
    if (!r) r.error().path = path;
    return r;
  } else if constexpr (std::is_same_v<T, Json>) {
    return as<Json>(value, path);
  } else {
    if (value.is_null()) return std::unexpected(DecodeError{path, "value is null"});
    if constexpr (detail::ListOf<T>::value) {
      return detail::readList<typename detail::ListOf<T>::Element>(value, path);
    } else {
      static_assert(detail::MapOf<T>::value, "no JSON form for this type");
      return detail::readMap<typename detail::MapOf<T>::Mapped>(value, path);
    }
  }
}

template <class T, class PathOf>
Decoded<T> decodeAt(const Json& value, const PathOf& pathOf) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (detail::kLeaf<T>) {
    auto r = detail::readLeaf<T>(value);
    if (!r) r.error().path = pathOf();
    return r;
  } else {
    return decode<T>(value, pathOf());
  }
}

// Writes one value of T in its JSON form.
template <class T>
Json encodeValue(const T& value) {
  if constexpr (Model<T>) {
    return writeModel(value);
  } else if constexpr (SharedModel<T>) {
    return value ? Json(value->toJson()) : Json();
  } else if constexpr (RawEnum<T>) {
    return Json(EnumText<T>::raw(value));
  } else if constexpr (std::is_same_v<T, float>) {
    return Json(static_cast<double>(value));
  } else if constexpr (detail::ListOf<T>::value) {
    Json out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    elements.reserve(value.size());
    for (const auto& element : value) elements.push_back(encodeValue(element));
    return out;
  } else if constexpr (detail::MapOf<T>::value) {
    Json out = objectWithCapacity(value.size());
    // std::map keys are unique and sorted: appended without a search.
    auto& members = out.get_ref<Json::object_t&>();
    for (const auto& [key, member] : value) members.emplace_back(key, encodeValue(member));
    return out;
  } else {
    return Json(value);
  }
}

// ---- text written directly ----

// Compact JSON text written straight into a string, byte for byte what encode() gives for the tree
// the same calls would build (the same escapes, the same shortest digits of every double), for
// writers that would build a tree only to serialise it. What encode() refuses (a non-finite number,
// text that is not valid UTF-8, nesting deeper than kMaxDepth) is not written: the writer fails and
// the caller builds the tree instead, whose refusal names the offender's path. Keys and values
// follow the JSON grammar as the caller makes them (a key before each member of an object); the
// writer does not check it. One thread at a time.
class TextWriter {
 public:
  // `reserve`: room for a text of about that many bytes, taken at once.
  explicit TextWriter(std::size_t reserve = 0) { out_.reserve(reserve); }
  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  // The key of the next member of the object open.
  void key(std::string_view key);
  void string(std::string_view value);
  void number(double value);
  void integer(std::int64_t value);
  void unsignedInteger(std::uint64_t value);
  void boolean(bool value);
  // A whole value as encode() writes it in place.
  void value(const Json& value);
  // A whole value another TextWriter wrote (its take()), in place; `depth`: that writer's
  // deepest(). Fails where its containers would nest deeper than kMaxDepth here, as writing the
  // value here would have.
  void raw(std::string_view text, int depth);
  // Gives up: nothing more is written, and take() gives nothing.
  void fail() { failed_ = true; }

  bool failed() const { return failed_; }
  // The most containers open at once so far.
  int deepest() const { return deepest_; }
  // Bytes written so far.
  std::size_t size() const { return out_.size(); }
  // The text written; empty once failed. Its memory is about its size: a writer that reserved or
  // grew well past the text gives it back.
  std::string take();

 private:
  void open(char bracket);
  void close(char bracket);
  // The comma before a value or key that is not the first of its container.
  void separate() {
    if (comma_) out_.push_back(',');
  }

  std::string out_;
  int depth_ = 0;       // containers open
  int deepest_ = 0;     // the most containers open at once
  bool comma_ = false;  // a value was written last, so the next one needs a comma
  bool failed_ = false;
};

namespace detail {
template <class T>
concept OwnText = requires(const T& model, TextWriter& out) {
  model.writeText(out);
};
template <class T>
concept OuterText = requires(const T& model, TextWriter& out) {
  WireForm<T>::writeText(model, out);
};
}  // namespace detail

// A model that writes its text itself: `void writeText(TextWriter&) const`, or for a public type
// `static void WireForm<T>::writeText(const T&, TextWriter&)`, each writing what encode() writes of
// its toJson().
template <class T>
concept WritesText = Model<T> &&(detail::OwnText<T> || detail::OuterText<T>);

// Writes one value of T as encodeValue(value) would be written: directly where T writes its own
// text or is a scalar, a raw enumeration or a list of those, else through its tree.
template <class T>
void writeText(const T& value, TextWriter& out) {
  if constexpr (detail::OwnText<T>) {
    value.writeText(out);
  } else if constexpr (detail::OuterText<T>) {
    WireForm<T>::writeText(value, out);
  } else if constexpr (RawEnum<T>) {
    out.string(EnumText<T>::raw(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    out.boolean(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.string(value);
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
    out.number(static_cast<double>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) <= 8) {
    out.integer(static_cast<std::int64_t>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && sizeof(T) <= 8) {
    out.unsignedInteger(static_cast<std::uint64_t>(value));
  } else if constexpr (detail::ListOf<T>::value) {
    out.beginArray();
    for (const auto& element : value) writeText(element, out);
    out.endArray();
  } else {
    out.value(encodeValue(value));
  }
}

// ---- hand-written readers ----

// Reads the members of one object by key, for models with rules of their own.
class ObjectReader {
 public:
  // Fails unless `value` is an object.
  static Decoded<ObjectReader> of(const Json& value, std::string path = "");

  // Missing, null (unless T is Json) or mistyped: error.
  template <class T>
  Decoded<T> required(std::string_view key) const {
    return detail::readRequired<T>(find(key), key, path_);
  }

  // Missing or null: nothing. Present with the wrong type: error.
  template <class T>
  Decoded<std::optional<T>> optional(std::string_view key) const {
    return detail::readOptional<T>(find(key), key, path_);
  }

  // Lenient: missing, null or mistyped all give nothing.
  template <class T>
  std::optional<T> lenient(std::string_view key) const {
    auto r = detail::readOptional<T>(find(key), key, path_);
    return r ? std::move(*r) : std::nullopt;
  }

  bool contains(std::string_view key) const;
  const Json* find(std::string_view key) const;  // nullptr when absent
  std::string childPath(std::string_view key) const { return memberPath(path_, key); }
  const std::string& path() const { return path_; }
  const Json& value() const { return *value_; }

 private:
  ObjectReader(const Json* value, std::string path) : value_(value), path_(std::move(path)) {}
  const Json* value_;
  std::string path_;
};

// ---- field tables ----

enum class Presence { required, optional };

template <class M, class T, Presence P>
struct Field {
  using Owner = M;
  using Type = T;
  static constexpr Presence presence = P;
  std::string_view key;
  T M::*member;
};

// Written always; missing, null or mistyped fails the read.
template <class M, class T>
constexpr Field<M, T, Presence::required> required(std::string_view key, T M::*member) {
  return {key, member};
}

// Written only when present; missing or null reads as absent, mistyped fails.
template <class M, class T>
constexpr Field<M, T, Presence::optional> optional(std::string_view key, T M::*member) {
  static_assert(detail::Maybe<T>::value,
                "an optional field is a std::optional or a shared pointer to a model");
  return {key, member};
}

// The fields of one model in declared order: the writer emits them in that order, the reader
// checks them in that order (the first faulty field names the error) after one pass over the
// object's members.
template <class M, class... Fs>
class FieldTable {
 public:
  static constexpr std::size_t kCount = sizeof...(Fs);

  constexpr explicit FieldTable(Fs... fields) : fields_(fields...) {
    std::size_t i = 0;
    ((sorted_[i] = {fields.key, i}, ++i), ...);
    std::sort(sorted_.begin(), sorted_.end());
    for (std::size_t j = 1; j < kCount; ++j) {
      if (sorted_[j - 1].first == sorted_[j].first) detail::duplicateFieldKey();
    }
  }

  // `extraMembers`: room for members a model appends by hand after its fields.
  Json write(const M& model, std::size_t extraMembers = 0) const {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(kCount + extraMembers);
    std::apply([&](const auto&... field) { (writeField(members, model, field), ...); }, fields_);
    return out;
  }

  // The text of write(model), written directly (see TextWriter).
  void writeText(const M& model, TextWriter& out) const {
    out.beginObject();
    std::apply([&](const auto&... field) { (writeFieldText(out, model, field), ...); }, fields_);
    out.endObject();
  }

  Decoded<M> read(const Json& value,
                  const std::string& path = "") const requires std::is_default_constructible_v<M> {
    return read(value, path, M{});
  }

  // For a model without a default constructor: `start` is the value the fields are read into.
  Decoded<M> read(const Json& value, const std::string& path, M start) const {
    if (!value.is_object()) {
      return std::unexpected(
          DecodeError{path, std::string("expected object, found ") + value.type_name()});
    }
    std::array<const Json*, kCount> found{};
    for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
      const std::size_t i = indexOf(key);
      if (i < kCount && found[i] == nullptr) found[i] = &member;
    }
    M out = std::move(start);
    std::optional<DecodeError> error;
    readFields(found, out, path, error, std::index_sequence_for<Fs...>{});
    if (error) return std::unexpected(std::move(*error));
    return out;
  }

 private:
  // In declared order, stopping at the first failure.
  template <std::size_t... I>
  void readFields(const std::array<const Json*, kCount>& found, M& out, const std::string& path,
                  std::optional<DecodeError>& error, std::index_sequence<I...> /*order*/) const {
    (readField(std::get<I>(fields_), found[I], out, path, error) && ...);
  }

  std::size_t indexOf(std::string_view key) const {
    auto it =
        std::lower_bound(sorted_.begin(), sorted_.end(), key,
                         [](const auto& entry, std::string_view k) { return entry.first < k; });
    return it != sorted_.end() && it->first == key ? it->second : kCount;
  }

  template <class F>
  static void writeField(Json::object_t& members, const M& model, const F& field) {
    const auto& value = model.*(field.member);
    if constexpr (F::presence == Presence::optional) {
      using Maybe = detail::Maybe<typename F::Type>;
      if (Maybe::present(value)) {
        members.emplace_back(field.key, encodeValue(Maybe::held(value)));
      }
    } else {
      members.emplace_back(field.key, encodeValue(value));
    }
  }

  template <class F>
  static void writeFieldText(TextWriter& out, const M& model, const F& field) {
    const auto& value = model.*(field.member);
    if constexpr (F::presence == Presence::optional) {
      using Maybe = detail::Maybe<typename F::Type>;
      if (Maybe::present(value)) {
        out.key(field.key);
        json::writeText(Maybe::held(value), out);
      }
    } else {
      out.key(field.key);
      json::writeText(value, out);
    }
  }

  template <class F>
  static bool readField(const F& field, const Json* member, M& out, const std::string& path,
                        std::optional<DecodeError>& error) {
    if constexpr (F::presence == Presence::optional) {
      using Held = typename detail::Maybe<typename F::Type>::Held;
      auto read = detail::readOptional<Held>(member, field.key, path);
      if (!read) {
        error = std::move(read.error());
        return false;
      }
      if (*read) out.*(field.member) = std::move(**read);
    } else {
      auto read = detail::readRequired<typename F::Type>(member, field.key, path);
      if (!read) {
        error = std::move(read.error());
        return false;
      }
      out.*(field.member) = std::move(*read);
    }
    return true;
  }

  std::tuple<Fs...> fields_;
  std::array<std::pair<std::string_view, std::size_t>, kCount> sorted_{};
};

template <class F, class... Fs>
constexpr auto fields(F first, Fs... rest) {
  using M = typename F::Owner;
  static_assert((std::is_same_v<M, typename Fs::Owner> && ...), "fields of one model");
  return FieldTable<M, F, Fs...>(first, rest...);
}

// ---- whole texts ----

// Parses text and decodes it as the model M in one step.
template <Model M>
Decoded<M> decodeText(std::string_view text, ParseLimits limits = {}) {
  auto doc = parse(text, limits);
  if (!doc) return std::unexpected(doc.error());
  return detail::readModel<M>(*doc, "");
}

// Writes a model as compact JSON text, refusing what encode() refuses. A model that writes its own
// text (WritesText) is written without a tree unless its writer fails; then the tree is built, so
// the bytes and the refusals are encode()'s either way.
template <Model M>
std::expected<std::string, EncodeError> encodeText(const M& model) {
  if constexpr (WritesText<M>) {
    // Texts of one model are alike in size: each thread reserves what the last one took, so most
    // are written into one allocation of about their size rather than grown by doubling (which
    // leaves up to half of it unused while the text waits in a queue).
    thread_local std::size_t lastSize = 0;
    TextWriter out(lastSize == 0 ? 0 : lastSize + lastSize / 16 + 64);
    writeText(model, out);
    if (!out.failed()) {
      lastSize = out.size();
      return out.take();
    }
  }
  return encode(writeModel(model));
}

}  // namespace vernalo::json

#pragma once
// A catalogue class's typed properties declared once, in a table that both directions read: the
// construction builds the parameter list from it, the decoding reads the properties back through
// it. Classes of one shape (the twins of a family: a view and a select, an initiated and a
// completed) share one table, a template over the class:
//
//   template <class C>
//   constexpr auto kVoteFields =
//       catalogue::fields(catalogue::field("store_name", &C::storeName, &C::setStoreName),
//                         catalogue::field("source", &C::source, &C::setSource));
//
//   VernaloEventOtherVoteCompleted::VernaloEventOtherVoteCompleted(
//       std::string storeName, std::optional<std::string> source, const ParameterMap& parameters)
//       : Event(std::string(kWireName), {}), storeName_(std::move(storeName)),
//         source_(std::move(source)) {
//     kVoteFields<VernaloEventOtherVoteCompleted>.build(*this, parameters);
//   }
//   VernaloEventOtherVoteCompleted::VernaloEventOtherVoteCompleted(catalogue::DecodeKey,
//                                                                  Event&& decoded)
//       : Event(std::move(decoded)) {
//     kVoteFields<VernaloEventOtherVoteCompleted>.read(*this, kShortName);
//   }
//
// A property's wire form follows from its getter's type, with the rules of ParameterBuilder and
// ParameterReader: std::string, double, std::int64_t and std::vector<VernaloItem> are required
// (always sent); their std::optional forms are sent when present (strings and item lists when not
// empty too). Keys are set in table order.

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo::catalogue {

namespace detail {

inline void put(ParameterBuilder& builder, std::string_view key, const std::string& value) {
  builder.string(key, value);
}
inline void put(ParameterBuilder& builder, std::string_view key, double value) {
  builder.number(key, value);
}
inline void put(ParameterBuilder& builder, std::string_view key, std::int64_t value) {
  builder.integer(key, value);
}
inline void put(ParameterBuilder& builder, std::string_view key,
                const std::vector<VernaloItem>& value) {
  builder.items(key, value);
}
inline void put(ParameterBuilder& builder, std::string_view key,
                const std::optional<std::string>& value) {
  builder.optionalString(key, value);
}
inline void put(ParameterBuilder& builder, std::string_view key, std::optional<double> value) {
  builder.optionalNumber(key, value);
}
inline void put(ParameterBuilder& builder, std::string_view key,
                std::optional<std::int64_t> value) {
  builder.optionalInteger(key, value);
}
inline void put(ParameterBuilder& builder, std::string_view key,
                const std::optional<std::vector<VernaloItem>>& value) {
  builder.optionalItems(key, value);
}

template <class T>
T take(const ParameterReader& reader, std::string_view key) {
  if constexpr (std::is_same_v<T, std::string>) {
    return reader.string(key);
  } else if constexpr (std::is_same_v<T, double>) {
    return reader.number(key);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return reader.integer(key);
  } else if constexpr (std::is_same_v<T, std::vector<VernaloItem>>) {
    return reader.items(key);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return reader.optionalString(key);
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    return reader.optionalNumber(key);
  } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
    return reader.optionalInteger(key);
  } else {
    static_assert(std::is_same_v<T, std::optional<std::vector<VernaloItem>>>,
                  "a catalogue property is a string, a number, an integer or an item list");
    return reader.optionalItems(key);
  }
}

}  // namespace detail

// One property: its key and the class's getter and setter.
template <class C, class Get, class Set>
struct Field {
  using Owner = C;
  using Value = std::remove_cvref_t<std::invoke_result_t<Get, const C&>>;
  std::string_view key;
  Get get;
  Set set;
};

template <class C, class R, class Set>
constexpr auto field(std::string_view key, R (C::*get)() const noexcept, Set set) {
  static_assert(std::is_invocable_v<Set, C&, std::remove_cvref_t<R>>, "a setter of the class");
  return Field<C, R (C::*)() const noexcept, Set>{key, get, set};
}

// The properties of one class in declared order.
template <class C, class... Fs>
class FieldTable {
 public:
  constexpr explicit FieldTable(std::tuple<Fs...> fields) : fields_(fields) {}

  // This table's properties followed by `more` (a class that adds to its family's shape).
  template <class... More>
  constexpr auto then(More... more) const {
    return FieldTable<C, Fs..., More...>(std::tuple_cat(fields_, std::tuple<More...>(more...)));
  }

  // Sets `event`'s parameter list: the caller's `custom` parameters with each property of the
  // table set over them, from the event's properties as constructed.
  void build(C& event, const ParameterMap& custom) const {
    ParameterBuilder builder(custom);
    std::apply([&](const auto&... f) { (detail::put(builder, f.key, (event.*f.get)()), ...); },
               fields_);
    event.setParameters(Event::parameterList(builder.take()));
  }

  // Reads each property of `event` back from its decoded parameter list. Decoding warnings name
  // `where`, by default the caller (a class's decoding constructor).
  void read(C& event, std::string_view shortName,
            std::source_location where = std::source_location::current()) const {
    const ParameterReader reader(event.parameters(), shortName, where);
    std::apply([&](const auto&... f) { (readField(event, reader, f), ...); }, fields_);
  }

 private:
  template <class F>
  static void readField(C& event, const ParameterReader& reader, const F& f) {
    (event.*f.set)(detail::take<typename F::Value>(reader, f.key));
  }

  std::tuple<Fs...> fields_;
};

template <class F, class... Fs>
constexpr auto fields(F first, Fs... rest) {
  using C = typename F::Owner;
  static_assert((std::is_same_v<C, typename Fs::Owner> && ...), "fields of one class");
  return FieldTable<C, F, Fs...>(std::tuple<F, Fs...>(first, rest...));
}

}  // namespace vernalo::catalogue

// The facade's check of an event before it is handed to the event service.

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <vernalo/Value.hpp>

#include "facade/VernaloFacade.hpp"
#include "json/Json.hpp"
#include "json/Utf8.hpp"
#include "model/ValueJson.hpp"
#include "model/ValueNesting.hpp"

namespace vernalo {
namespace {

// Where a text lies, as an offence names it ("the event name", "parameter 2", "parameter 2[0][1]"):
// kept as a chain on the stack and written out only for an offence, since nearly every event has
// none.
struct Where {
  const Where* parent = nullptr;  // none for a root
  std::string_view words;         // a root's words
  std::size_t index = 0;          // a root's number (when numbered), an element's index
  bool numbered = false;

  std::string text() const {
    if (parent != nullptr) return parent->text() + "[" + std::to_string(index) + "]";
    return numbered ? std::string(words) + " " + std::to_string(index) : std::string(words);
  }
  Where element(std::size_t at) const { return Where{this, {}, at, false}; }
};

// Walks the values once: the first offence, and the raw bytes of the text they hold (a lower
// bound of the encoded size; escapes can at most multiply it by six).
struct Walk {
  std::optional<std::string> offence;
  std::size_t textBytes = 0;
  std::size_t values = 0;

  // `what`: what of `where` the text is ("" for the value itself, " name", " type").
  void text(std::string_view value, const Where& where, const char* what) {
    textBytes += value.size();
    if (!offence && !json::isValidUtf8(value)) {
      offence = where.text() + what + " is not valid UTF-8";
    }
  }
  void parameter(const EventParameter& p, const Where& where, int depth) {
    text(p.name(), where, " name");
    if (p.value()) value(*p.value(), where, depth + 1);
  }
  void value(const Value& v, const Where& where, int depth) {
    ++values;
    if (offence) return;
    if (depth > model::kMaxValueNesting) {
      offence = where.text() + " is nested too deeply";
      return;
    }
    text(v.type(), where, " type");
    if (const auto* s = dynamic_cast<const StringValue*>(&v)) {
      text(s->value(), where, "");
    } else if (const auto* d = dynamic_cast<const DoubleValue*>(&v)) {
      if (!std::isfinite(d->value())) offence = where.text() + " is not a finite number";
    } else if (const auto* list = dynamic_cast<const ListValue*>(&v)) {
      std::size_t index = 0;
      for (const auto& element : list->value()) {
        if (element) value(*element, where.element(index), depth + 1);
        ++index;
      }
    } else if (const auto* nested = dynamic_cast<const ParameterListValue*>(&v)) {
      std::size_t index = 0;
      for (const auto& p : nested->value()) parameter(p, where.element(index++), depth + 1);
    }
  }
};

// Generous per-value overhead of the wire form ({"name":…,"value":{"value":…,"type":…}}).
constexpr std::size_t kPerValueOverhead = 96;

}  // namespace

std::optional<std::string> eventRefusal(const std::string& name,
                                        const std::vector<EventParameter>& parameters) {
  if (name.empty()) return "the event name is empty";
  Walk walk;
  walk.text(name, Where{nullptr, "the event name"}, "");
  std::size_t index = 0;
  for (const auto& p : parameters) walk.parameter(p, Where{nullptr, "parameter", index++, true}, 0);
  if (walk.offence) return walk.offence;
  const std::size_t lowerBound = walk.textBytes;
  const std::size_t upperBound = walk.textBytes * 6 + (walk.values + 1) * kPerValueOverhead;
  const std::string tooLarge =
      "its encoded form exceeds " + std::to_string(Vernalo::kMaxEncodedEventBytes) + " bytes";
  if (lowerBound > Vernalo::kMaxEncodedEventBytes) return tooLarge;
  if (upperBound <= Vernalo::kMaxEncodedEventBytes) return std::nullopt;
  // Near the bound: the exact size of the event's wire form decides.
  json::Json list = json::Json::array();
  for (const auto& p : parameters) list.push_back(WireForm<EventParameter>::toJson(p));
  json::Json event = json::Json::object();
  event["eventId"] = "00000000-0000-0000-0000-000000000000";
  event["name"] = name;
  event["parameters"] = std::move(list);
  auto encoded = json::encode(event);
  if (!encoded) return "it cannot be encoded (" + encoded.error().describe() + ")";
  if (encoded->size() > Vernalo::kMaxEncodedEventBytes) return tooLarge;
  return std::nullopt;
}

}  // namespace vernalo

/*
 * Reads, validates, writes and compares single privacy rules. Both ways of reading go through
 * validate(), which gives a complete rule or nothing; Entry::read() passes that on and counts
 * extra keys, while fromJson() turns a missing rule into an error. The rawValue() texts serve both
 * directions: toJson() writes them and readCase() compares input against them, so changing one
 * changes what is accepted as well as what is written.
 */
#include "recording/control/VernaloScreenRecordingPrivacyRule.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "json/Utf8.hpp"

namespace vernalo {
namespace {

using Rule = VernaloScreenRecordingPrivacyRule;

constexpr const char* kMalformed = "malformed rule (REQ-SHR-MSK-007b clause 7)";
// Used only to count extra keys; validate() looks its keys up by its own literals, so a new key
// has to be added in both places.
constexpr std::array<std::string_view, 5> kRuleKeys{"action", "target", "match", "value",
                                                    "screens"};

// The cases readCase() can find. An enumerator left out of its array is rejected on reading even
// if rawValue() has a text for it.
constexpr std::array kActions{Rule::Action::mask, Rule::Action::unmask};
constexpr std::array kTargets{Rule::Target::tag, Rule::Target::role, Rule::Target::text,
                              Rule::Target::description};
constexpr std::array kMatches{Rule::Match::equals, Rule::Match::matches};

// The case of `cases` whose raw value is the string at `key`; none when the key is missing, not a
// string or names no case.
template <class E, std::size_t N>
std::optional<E> readCase(const json::Json& object, const char* key,
                          const std::array<E, N>& cases) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  // Exact and case-sensitive: "Mask" gives Action::mask, while "mask" matches no case and so
  // rejects the whole rule.
  for (E value : cases)
    if (text == rawValue(value)) return value;
  return std::nullopt;
}

// Unicode's white space, line and paragraph separators included.
bool isWhitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `name` without leading and trailing white space (names come from parsed JSON, so they are
// well-formed UTF-8; a malformed byte counts as content).
std::string_view trimmed(std::string_view name) {
  // Both ends start crossed, so a name without content leaves begin at the size and end at 0,
  // which the last line turns into an empty view. For " Home " the first content is at 1 and the
  // last ends at 5, giving the four bytes from 1.
  std::size_t begin = name.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < name.size();) {
    auto point = json::decodeUtf8(name, at);
    // A byte that does not decode advances by one, so the loop ends on any input.
    const std::size_t length = point ? point->length : 1;
    if (!point || !isWhitespace(point->value)) {
      begin = std::min(begin, at);
      // Moves forward with each content character, so white space inside a name is kept: "My Page"
      // stays whole.
      end = at + length;
    }
    at += length;
  }
  return begin < end ? name.substr(begin, end - begin) : std::string_view();
}

// The rule an object describes, when it passes every validation step in order.
std::optional<Rule> validate(const json::Json& object) {
  Rule rule;
  auto action = readCase(object, "action", kActions);
  if (!action) return std::nullopt;
  auto target = readCase(object, "target", kTargets);
  if (!target) return std::nullopt;
  auto match = readCase(object, "match", kMatches);
  if (!match) return std::nullopt;
  auto value = object.find("value");
  // An empty value is refused here, which keeps the struct's promise that a rule read from JSON
  // never carries one.
  if (value == object.end() || !value->is_string() || value->get_ref<const std::string&>().empty())
    return std::nullopt;
  rule.action = *action;
  rule.target = *target;
  rule.match = *match;
  rule.value = value->get_ref<const std::string&>();
  // Needs target and value together, so it follows both. The lookup is case-sensitive, and the
  // other targets accept any text that is not empty.
  if (rule.target == Rule::Target::role && !Rule::roles().contains(rule.value)) return std::nullopt;
  auto screens = object.find("screens");
  // Null is treated like a missing key and leaves the rule applying on every screen. An empty
  // array is different: it is stored as a present, empty list and written back as such.
  if (screens != object.end() && !screens->is_null()) {
    if (!screens->is_array()) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(screens->size());
    for (const auto& name : *screens) {
      // One element that is not a string rejects the rule as a whole, since dropping just that
      // name would change the set of screens the rule covers.
      if (!name.is_string()) return std::nullopt;
      names.push_back(name.get_ref<const std::string&>());
    }
    rule.screens = std::move(names);
  }
  return rule;
}

}  // namespace

const char* rawValue(Rule::Action action) {
  // Any action other than unmask is written as "Mask", so a new enumerator needs its own branch
  // here.
  return action == Rule::Action::unmask ? "Unmask" : "Mask";
}

const char* rawValue(Rule::Target target) {
  switch (target) {
    case Rule::Target::tag:
      return "Tag";
    case Rule::Target::role:
      return "Role";
    case Rule::Target::text:
      return "Text";
    case Rule::Target::description:
      break;
  }
  return "Description";
}

const char* rawValue(Rule::Match match) {
  return match == Rule::Match::matches ? "Matches" : "Equals";
}

const std::set<std::string, std::less<>>& Rule::roles() {
  // Immutable once built; the first use builds it thread-safely. Never destroyed: rules may be
  // read on another thread while the process exits.
  static const auto* const kRoles =
      new std::set<std::string, std::less<>>{"Button", "Checkbox", "Switch", "RadioButton", "Tab",
                                             "Image",  "Dropdown", "Slider", "TextField"};
  return *kRoles;
}

std::vector<std::string> Rule::screenNames() const {
  std::vector<std::string> names;
  if (!screens) return names;
  for (const auto& name : *screens) {
    // Trimming happens on each call and the stored names stay as received, which lets toJson()
    // return them unchanged.
    auto kept = trimmed(name);
    if (!kept.empty()) names.emplace_back(kept);
  }
  return names;
}

Rule::Entry Rule::Entry::read(const json::Json& value) {
  Entry entry;
  if (!value.is_object()) return entry;
  entry.rule = validate(value);
  // Extra keys are counted only for a valid rule. An invalid one leaves the count at 0, and the
  // list reader adds a single reject for it instead.
  if (!entry.rule) return entry;
  for (const auto& member : value.items()) {
    bool known = false;
    // A rule with the additional keys "note" and "Action" counts 2, because keys are compared
    // exactly.
    for (auto key : kRuleKeys) known = known || member.key() == key;
    if (!known) ++entry.unknownFields;
  }
  return entry;
}

json::Decoded<Rule> Rule::fromJson(const json::Json& value, const std::string& path) {
  auto entry = Entry::read(value);
  if (!entry.rule) return std::unexpected(json::DecodeError{path, kMalformed});
  return std::move(*entry.rule);
}

json::Json Rule::toJson() const {
  // Four keys are always written; the fifth is reserved only when screens are present.
  json::Json out = json::objectWithCapacity(screens ? 5 : 4);
  out["action"] = rawValue(action);
  out["target"] = rawValue(target);
  out["match"] = rawValue(match);
  out["value"] = value;
  if (screens) out["screens"] = *screens;
  return out;
}

bool Rule::operator==(const Rule& other) const {
  // Screens compare in trimmed form, so " Home" equals "Home", but the order of the names still
  // matters.
  return action == other.action && target == other.target && match == other.match &&
         value == other.value && screenNames() == other.screenNames();
}

}  // namespace vernalo

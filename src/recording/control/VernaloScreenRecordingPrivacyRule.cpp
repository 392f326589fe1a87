#include "recording/control/VernaloScreenRecordingPrivacyRule.hpp"

#include <array>
#include <utility>

namespace vernalo {
namespace {

using Rule = VernaloScreenRecordingPrivacyRule;

constexpr const char* kMalformed = "malformed rule (REQ-SHR-MSK-007b clause 7)";
constexpr std::array<std::string_view, 5> kRuleKeys{"action", "target", "match", "value",
                                                    "screens"};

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
  for (E value : cases)
    if (text == rawValue(value)) return value;
  return std::nullopt;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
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
  if (value == object.end() || !value->is_string() || value->get_ref<const std::string&>().empty())
    return std::nullopt;
  rule.action = *action;
  rule.target = *target;
  rule.match = *match;
  rule.value = value->get_ref<const std::string&>();
  if (rule.target == Rule::Target::role && !Rule::roles().contains(rule.value)) return std::nullopt;
  auto screens = object.find("screens");
  if (screens != object.end() && !screens->is_null()) {
    if (!screens->is_array()) return std::nullopt;
    std::vector<std::string> names;
    names.reserve(screens->size());
    for (const auto& name : *screens) {
      if (!name.is_string()) return std::nullopt;
      names.push_back(name.get_ref<const std::string&>());
    }
    rule.screens = std::move(names);
  }
  return rule;
}

}  // namespace

const char* rawValue(Rule::Action action) {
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
  // Immutable once built; the first use builds it thread-safely.
  static const std::set<std::string, std::less<>> kRoles{"Button",      "Checkbox", "Switch",
                                                         "RadioButton", "Tab",      "Image",
                                                         "Dropdown",    "Slider",   "TextField"};
  return kRoles;
}

std::vector<std::string> Rule::screenNames() const {
  std::vector<std::string> names;
  if (!screens) return names;
  for (const auto& name : *screens) {
    std::size_t begin = 0;
    std::size_t end = name.size();
    while (begin < end && isBlank(name[begin])) ++begin;
    while (end > begin && isBlank(name[end - 1])) --end;
    if (begin < end) names.emplace_back(name.substr(begin, end - begin));
  }
  return names;
}

Rule::Entry Rule::Entry::read(const json::Json& value) {
  Entry entry;
  if (!value.is_object()) return entry;
  entry.rule = validate(value);
  if (!entry.rule) return entry;
  for (const auto& member : value.items()) {
    bool known = false;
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
  json::Json out = json::objectWithCapacity(screens ? 5 : 4);
  out["action"] = rawValue(action);
  out["target"] = rawValue(target);
  out["match"] = rawValue(match);
  out["value"] = value;
  if (screens) out["screens"] = *screens;
  return out;
}

bool Rule::operator==(const Rule& other) const {
  return action == other.action && target == other.target && match == other.match &&
         value == other.value && screenNames() == other.screenNames();
}

}  // namespace vernalo

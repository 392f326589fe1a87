#pragma once
// One privacy rule of the collection service: mask (or unmask) every view whose tag, role, text or
// description equals (or matches) a value, on every screen or only on named ones.
//
// A rule is valid as a whole or does not exist. Read inside a settings list, a bad element is
// dropped and counted (Entry never fails); read on its own, a bad rule fails with "malformed rule
// (REQ-SHR-MSK-007b clause 7)" at the value's key path. Plain values, any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/Json.hpp"

namespace vernalo {

struct VernaloScreenRecordingPrivacyRule {
  enum class Action { mask, unmask };
  enum class Target { tag, role, text, description };
  enum class Match { equals, matches };

  Action action = Action::mask;
  Target target = Target::tag;
  Match match = Match::equals;
  std::string value;  // never empty
  // The screens the rule applies on, as received; none: every screen.
  std::optional<std::vector<std::string>> screens;

  // What a rule of target `role` may name: "Button", "Checkbox", "Switch", "RadioButton", "Tab",
  // "Image", "Dropdown", "Slider", "TextField".
  static const std::set<std::string, std::less<>>& roles();

  // The screens trimmed of white space and newlines (Unicode's), names that become empty dropped,
  // order and duplicates kept; empty without screens.
  std::vector<std::string> screenNames() const;

  // One element of a rule list, read leniently (below).
  struct Entry;

  // Strict: a value that is no valid rule fails at `path` with the malformed-rule message.
  static json::Decoded<VernaloScreenRecordingPrivacyRule> fromJson(const json::Json& value,
                                                                   const std::string& path = "");
  // "action", "target", "match", "value", and "screens" (as received) only when present.
  json::Json toJson() const;

  // Cases and value equal, screenNames() equal.
  bool operator==(const VernaloScreenRecordingPrivacyRule& other) const;
};

struct VernaloScreenRecordingPrivacyRule::Entry {
  std::optional<VernaloScreenRecordingPrivacyRule> rule;
  // Keys of the element outside the five rule keys; 0 when there is no rule.
  std::int64_t unknownFields = 0;

  // Never fails: an element that is no valid rule gives no rule.
  static Entry read(const json::Json& value);
};

const char* rawValue(VernaloScreenRecordingPrivacyRule::Action action);
const char* rawValue(VernaloScreenRecordingPrivacyRule::Target target);
const char* rawValue(VernaloScreenRecordingPrivacyRule::Match match);

}  // namespace vernalo

/*
 * Decodes the remote screen-recording settings leniently and writes them back. decode() starts
 * from a default-constructed value and lets a Reader overwrite one field at a time; a field that
 * cannot be read keeps its default and raises the reader's reject count. The final count adds the
 * keys found in no known name. toJson() writes the same keys, so a new field needs an entry in the
 * name table, a read in decode() and a write in toJson().
 */
#include "recording/control/VernaloScreenRecordingSettings.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace vernalo {
namespace {

using Settings = VernaloScreenRecordingSettings;

// Consulted by unknownFieldCount(). A key that decode() reads but that is not listed here would
// still be applied, yet counted as unknown. The array size is explicit and has to grow with the
// list.
constexpr std::array<std::string_view, 23> kFieldNames{
    "enabled",
    "mode",
    "throttleMs",
    "maxFrameLongEdgePx",
    "imageQualityPercent",
    "privacyText",
    "privacyImages",
    "privacyTouch",
    "privacyMaskViewClasses",
    "privacyUnmaskViewClasses",
    "privacyMaskTags",
    "privacyUnmaskTags",
    "privacyRules",
    "piiRules",
    "piiCustomPatterns",
    "frustrationEnabled",
    "frustrationKinds",
    "frustrationRageTapCount",
    "frustrationRageRadiusDp",
    "frustrationRageWindowMs",
    "frustrationDeadTapMs",
    "wifiOnly",
    "maxRecordAgeHours",
};

constexpr std::int64_t kMaxRecordAgeHoursLimit = 2147483647;

// One object's readers, each adding its rejects to `rejects`.
class Reader {
 public:
  // Keeps a reference, so the object must outlive the reader.
  explicit Reader(const json::Json& object) : object_(object) {}

  std::int64_t rejects() const { return rejects_; }

  // The type of the output field picks the overload, so a Boolean field accepts only JSON true or
  // false; 1 or "true" is a reject and leaves the field as it was.
  void read(const char* key, bool& out) {
    const json::Json* value = present(key);
    if (!value) return;
    if (value->is_boolean()) {
      out = value->get<bool>();
    } else {
      ++rejects_;
    }
  }

  void read(const char* key, std::int64_t& out) {
    // A failed read has already been counted inside integer(), so nothing is added here.
    if (auto value = integer(key)) out = *value;
  }

  void readAge(const char* key, std::int64_t& out) {
    auto value = integer(key);
    // Returning without counting avoids a second reject, because integer() has counted a mistyped
    // value already and an absent one is no reject.
    if (!value) return;
    // Out of range is refused, not clamped: 0 and 2147483648 both keep the default and count one,
    // while 1 and 2147483647 are taken.
    if (*value >= 1 && *value <= kMaxRecordAgeHoursLimit) {
      out = *value;
    } else {
      ++rejects_;
    }
  }

  template <class E>
  void readEnum(const char* key, E& out, std::optional<E> (*fromRaw)(std::string_view)) {
    const json::Json* value = present(key);
    if (!value) return;
    std::optional<E> parsed;
    // A value that is not a string leaves parsed empty, so a wrong type and an unknown text share
    // the single reject below.
    if (value->is_string()) parsed = fromRaw(value->get_ref<const std::string&>());
    if (parsed) {
      out = *parsed;
    } else {
      ++rejects_;
    }
  }

  void readList(const char* key, std::vector<std::string>& out) {
    const json::Json* value = present(key);
    if (!value) return;
    if (!value->is_array()) {
      ++rejects_;
      return;
    }
    // Built apart and assigned at the end. For ["a", 5, "b"] the result is "a" and "b" with one
    // reject; an empty array replaces the field with an empty list.
    std::vector<std::string> list;
    list.reserve(value->size());
    for (const auto& element : *value) {
      if (element.is_string()) {
        list.push_back(element.get_ref<const std::string&>());
      } else {
        ++rejects_;
      }
    }
    out = std::move(list);
  }

  void readRules(const char* key, std::vector<VernaloScreenRecordingPrivacyRule>& out) {
    const json::Json* value = present(key);
    if (!value) return;
    if (!value->is_array()) {
      ++rejects_;
      return;
    }
    std::vector<VernaloScreenRecordingPrivacyRule> rules;
    for (const auto& element : *value) {
      auto entry = VernaloScreenRecordingPrivacyRule::Entry::read(element);
      if (entry.rule) {
        rules.push_back(std::move(*entry.rule));
        // A valid rule is kept in spite of extra keys, each of which counts. Three elements, one
        // valid with two extra keys, one valid and one malformed, give two rules and three
        // rejects.
        rejects_ += entry.unknownFields;
      } else {
        ++rejects_;
      }
    }
    out = std::move(rules);
  }

  // Entries merged into the defaults in `out`, keys in ascending order; a value that is not a
  // Boolean, or a key naming no kind, counts once.
  template <class K>
  void readFlags(const char* key, std::map<K, bool>& out,
                 std::optional<K> (*fromKey)(std::string_view)) {
    const json::Json* value = present(key);
    if (!value) return;
    if (!value->is_object()) {
      ++rejects_;
      return;
    }
    // Holds pointers to the flags in the parsed object, which stays alive for the whole call.
    std::vector<std::pair<std::string_view, const json::Json*>> entries;
    entries.reserve(value->size());
    for (const auto& [name, flag] : value->items()) entries.emplace_back(name, &flag);
    // Sorting makes the outcome independent of the object's own order: should two keys name the
    // same kind, the later one in ascending order wins.
    std::ranges::sort(entries, {}, &std::pair<std::string_view, const json::Json*>::first);
    for (const auto& [name, flag] : entries) {
      auto kind = fromKey(name);
      if (!flag->is_boolean() || !kind) {
        ++rejects_;
        continue;
      }
      // Overwrites or adds just this kind. Kinds that the object does not mention keep the value
      // they had in the defaults.
      out[*kind] = flag->template get<bool>();
    }
  }

  std::int64_t unknownFieldCount() const {
    std::int64_t unknown = 0;
    // Looks at top-level names only; extra keys inside privacy rules are counted by readRules(). A
    // known key with a bad value is not counted again here.
    for (const auto& member : object_.items())
      if (std::ranges::find(kFieldNames, std::string_view(member.key())) == kFieldNames.end())
        ++unknown;
    return unknown;
  }

 private:
  // The value under `key`; null when absent or JSON null (the default stays, nothing counted).
  const json::Json* present(const char* key) const {
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  std::optional<std::int64_t> integer(const char* key) {
    const json::Json* value = present(key);
    if (!value) return std::nullopt;
    if (value->is_number()) {
      // A number that cannot be converted to a 64-bit integer falls through to the same reject as
      // a value that is no number.
      if (auto number = json::as<std::int64_t>(*value, key)) return *number;
    }
    ++rejects_;
    return std::nullopt;
  }

  const json::Json& object_;
  std::int64_t rejects_ = 0;
};

// Has exactly the signature that readFlags() takes as a function pointer.
std::optional<VernaloPIIRule> piiRuleFromKey(std::string_view key) {
  return piiRuleFromConfigKey(key);
}

template <class K>
json::Json wireMap(const std::map<K, bool>& flags, const char* (*keyOf)(K)) {
  json::Json out = json::objectWithCapacity(flags.size());
  for (const auto& [kind, on] : flags) out[keyOf(kind)] = on;
  return out;
}

}  // namespace

std::map<VernaloPIIRule, bool> Settings::allPiiRulesOn() {
  std::map<VernaloPIIRule, bool> rules;
  // Every listed rule starts on, so a received object that turns one rule off leaves the others
  // on.
  for (auto rule : kAllPIIRules) rules.emplace(rule, true);
  return rules;
}

Settings Settings::decode(const json::Json& value) {
  Settings out;
  if (!value.is_object()) {
    // The whole value counts as one reject, and this includes a JSON null, unlike a null under a
    // single key.
    out.unrecognizedCount = 1;
    return out;
  }
  // For {"enabled": "yes", "throttleMs": null, "extra": 1} the Boolean read rejects once and keeps
  // true, the null keeps 0 uncounted, and "extra" is unknown, so the count ends at 2.
  Reader r(value);
  r.read("enabled", out.enabled);
  r.readEnum("mode", out.mode, &screenRecordingModeFromRaw);
  r.read("throttleMs", out.throttleMs);
  r.read("maxFrameLongEdgePx", out.maxFrameLongEdgePx);
  r.read("imageQualityPercent", out.imageQualityPercent);
  r.readEnum("privacyText", out.privacyText, &textPrivacyFromRaw);
  r.readEnum("privacyImages", out.privacyImages, &imagePrivacyFromRaw);
  r.readEnum("privacyTouch", out.privacyTouch, &touchPrivacyFromRaw);
  r.readList("privacyMaskViewClasses", out.privacyMaskViewClasses);
  r.readList("privacyUnmaskViewClasses", out.privacyUnmaskViewClasses);
  r.readList("privacyMaskTags", out.privacyMaskTags);
  r.readList("privacyUnmaskTags", out.privacyUnmaskTags);
  r.readRules("privacyRules", out.privacyRules);
  r.readFlags("piiRules", out.piiRules, &piiRuleFromKey);
  r.readList("piiCustomPatterns", out.piiCustomPatterns);
  r.read("frustrationEnabled", out.frustrationEnabled);
  r.readFlags("frustrationKinds", out.frustrationKinds, &frustrationKindFromConfigKey);
  r.read("frustrationRageTapCount", out.frustrationRageTapCount);
  r.read("frustrationRageRadiusDp", out.frustrationRageRadiusDp);
  r.read("frustrationRageWindowMs", out.frustrationRageWindowMs);
  r.read("frustrationDeadTapMs", out.frustrationDeadTapMs);
  r.read("wifiOnly", out.wifiOnly);
  r.readAge("maxRecordAgeHours", out.maxRecordAgeHours);
  // Has to come after all the reads, since each of them may raise the reject count.
  out.unrecognizedCount = r.rejects() + r.unknownFieldCount();
  return out;
}

Settings Settings::decode(const std::optional<json::Json>& value) {
  // An empty optional gives the defaults with a count of 0, whereas an optional that holds JSON
  // null is decoded as a value that is no object and counts 1.
  return value ? decode(*value) : defaults();
}

json::Json Settings::toJson() const {
  json::Json out = json::objectWithCapacity(kFieldNames.size());
  out["enabled"] = enabled;
  out["mode"] = rawValue(mode);
  out["throttleMs"] = throttleMs;
  out["maxFrameLongEdgePx"] = maxFrameLongEdgePx;
  out["imageQualityPercent"] = imageQualityPercent;
  out["privacyText"] = rawValue(privacyText);
  out["privacyImages"] = rawValue(privacyImages);
  out["privacyTouch"] = rawValue(privacyTouch);
  out["privacyMaskViewClasses"] = privacyMaskViewClasses;
  out["privacyUnmaskViewClasses"] = privacyUnmaskViewClasses;
  out["privacyMaskTags"] = privacyMaskTags;
  out["privacyUnmaskTags"] = privacyUnmaskTags;
  json::Json rules = json::Json::array();
  // Starting from an explicit array makes an empty rule list come out as [] and not as null, which
  // the decoder would take for an absent key.
  for (const auto& rule : privacyRules) rules.push_back(rule.toJson());
  out["privacyRules"] = std::move(rules);
  // configKey is overloaded by kind, and the cast selects the overload that wireMap() is to call.
  out["piiRules"] = wireMap(piiRules, static_cast<const char* (*)(VernaloPIIRule)>(&configKey));
  out["piiCustomPatterns"] = piiCustomPatterns;
  out["frustrationEnabled"] = frustrationEnabled;
  out["frustrationKinds"] =
      wireMap(frustrationKinds, static_cast<const char* (*)(VernaloFrustrationKind)>(&configKey));
  out["frustrationRageTapCount"] = frustrationRageTapCount;
  out["frustrationRageRadiusDp"] = frustrationRageRadiusDp;
  out["frustrationRageWindowMs"] = frustrationRageWindowMs;
  out["frustrationDeadTapMs"] = frustrationDeadTapMs;
  out["wifiOnly"] = wifiOnly;
  out["maxRecordAgeHours"] = maxRecordAgeHours;
  return out;
}

}  // namespace vernalo

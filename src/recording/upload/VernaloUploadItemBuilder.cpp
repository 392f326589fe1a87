#include "recording/upload/VernaloUploadItemBuilder.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "core/bundle/DateFormatterEx.hpp"
#include "recording/upload/VernaloJSONRegion.hpp"

namespace vernalo {

namespace {

using json::Json;
using Span = VernaloJSONRegion::Span;

std::optional<std::string> asString(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The integer value of a JSON number, its fraction dropped; none for anything else and for a value
// whose integer part lies outside the 64-bit range (checked before any conversion).
std::optional<std::int64_t> asInteger(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    const double whole = std::trunc(value.get<double>());
    // -2^63 is exact as a double and in range; 2^63 is exact and out of range.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(whole) || whole < -kLimit || whole >= kLimit) return std::nullopt;
    return static_cast<std::int64_t>(whole);
  }
  return std::nullopt;
}

std::optional<bool> asBoolean(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

// The member `key` of an object; none for a missing key or a value that is no object.
const Json* memberOf(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto member = object.find(key);
  return member == object.end() ? nullptr : &*member;
}

std::string_view slice(std::string_view data, Span span) {
  return data.substr(span.lowerBound, span.size());
}

// A member value parsed from its own bytes. The record was accepted whole by the strict reader, so
// every member value in it is one complete JSON text of its own.
std::optional<Json> valueAt(std::string_view data, const std::optional<Span>& span) {
  if (!span) return std::nullopt;
  auto parsed = json::parse(slice(data, *span));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The spans of the first members of the given names of the object at `objectStart`, found in one
// walk over the object; the index past its closing brace, or none when the walk did not finish.
template <std::size_t N>
struct FirstMembers {
  std::array<std::optional<Span>, N> spans;
  std::optional<std::size_t> end;
};
template <std::size_t N>
FirstMembers<N> firstMembers(std::string_view data, std::size_t objectStart,
                             const std::array<std::string_view, N>& names) {
  FirstMembers<N> found;
  found.end =
      VernaloJSONRegion::forEachMember(data, objectStart, [&](std::string_view key, Span value) {
        for (std::size_t i = 0; i < N; ++i) {
          if (!found.spans[i] && key == names[i]) found.spans[i] = value;
        }
        return true;
      });
  return found;
}

bool holdsObject(std::string_view data, const std::optional<Span>& span) {
  return span && data[span->lowerBound] == '{';
}

// Where the top-level object begins: after a byte order mark, which the strict reader allows.
std::size_t recordStart(std::string_view data) { return data.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

bool isWhiteSpace(char byte) { return byte == '\t' || byte == '\n' || byte == '\r' || byte == ' '; }

// Event times are written as dates; beyond 2^53 ms (about 285,000 years from 1970) the date
// formatter can no longer write every millisecond, and far beyond it writes nothing.
constexpr std::int64_t kExactDateLimitMs = std::int64_t{1} << 53;

// The smallest and largest "timestamp" of the events of the array at `array`; none when the array
// is empty or any element is not an object with a 64-bit integral "timestamp". One walk over each
// event.
struct TimeRange {
  std::int64_t min = std::numeric_limits<std::int64_t>::max();
  std::int64_t max = std::numeric_limits<std::int64_t>::min();
};
std::optional<TimeRange> eventTimes(std::string_view data, Span array) {
  if (data[array.lowerBound] != '[') return std::nullopt;
  static constexpr std::array<std::string_view, 1> kTimestamp{"timestamp"};
  TimeRange range;
  bool any = false;
  std::size_t at = array.lowerBound + 1;
  while (true) {
    while (at < array.upperBound && isWhiteSpace(data[at])) ++at;
    if (at >= array.upperBound || data[at] == ']') break;
    if (data[at] != '{') return std::nullopt;
    const auto event = firstMembers(data, at, kTimestamp);
    if (!event.end || *event.end > array.upperBound) return std::nullopt;
    const auto timestamp = valueAt(data, event.spans[0]);
    if (!timestamp || timestamp->is_boolean()) return std::nullopt;
    const auto ms = asInteger(*timestamp);
    if (!ms || *ms < -kExactDateLimitMs || *ms > kExactDateLimitMs) return std::nullopt;
    range.min = std::min(range.min, *ms);
    range.max = std::max(range.max, *ms);
    any = true;
    at = *event.end;
    while (at < array.upperBound && isWhiteSpace(data[at])) ++at;
    if (at < array.upperBound && data[at] == ',') ++at;
  }
  if (!any) return std::nullopt;
  return range;
}

std::string formatted(std::int64_t ms) {
  return DateFormatterEx::iso8601StringWithMilliSecondsAndNumericOffset(ms);
}

}  // namespace

VernaloUploadItemBuilder::Outcome VernaloUploadItemBuilder::build(std::string_view data) {
  // Zero byte, strict parse, an object, no trailing comma: the one reader of stored records. What
  // follows reads the same bytes with the scanner, the first of duplicate keys counting at every
  // level, one walk per object.
  if (!recordstore::readRecordObject(data)) return Unreadable{};
  static constexpr std::array<std::string_view, 3> kRecord{"properties", "state",
                                                           "sessionInherited"};
  const auto record = firstMembers(data, recordStart(data), kRecord);
  const auto& [properties, state, inherited] = record.spans;
  if (!holdsObject(data, properties) || !holdsObject(data, state)) return Unreadable{};

  static constexpr std::array<std::string_view, 2> kState{"sessionId", "timestamp"};
  const auto stateMembers = firstMembers(data, state->lowerBound, kState);
  const auto sessionId = valueAt(data, stateMembers.spans[0]);
  if (!sessionId || !sessionId->is_string()) return Unreadable{};

  static constexpr std::array<std::string_view, 5> kProperties{
      "$session_id", "$window_id", "$sr_schema_version", "$snapshot_data", "mode"};
  const auto members = firstMembers(data, properties->lowerBound, kProperties);
  const auto recordingId = valueAt(data, members.spans[0]);
  const auto windowId = valueAt(data, members.spans[1]);
  const auto version = valueAt(data, members.spans[2]);
  if (!recordingId || !recordingId->is_string() || !windowId || !windowId->is_string() ||
      !version || !version->is_number()) {
    return Unreadable{};
  }
  const auto versionValue = asInteger(*version);
  const auto& snapshots = members.spans[3];
  if (!versionValue || !snapshots) return Unreadable{};
  const auto times = eventTimes(data, *snapshots);
  if (!times) return Unreadable{};

  Built built;
  built.item.id = recordingId->get<std::string>();
  built.item.windowId = windowId->get<std::string>();
  if (const auto mode = valueAt(data, members.spans[4]); mode && mode->is_string()) {
    if (const auto known = screenRecordingModeFromLabel(mode->get_ref<const std::string&>())) {
      built.item.mode = label(*known);
    }
  }
  built.item.version = *versionValue;
  built.item.data = std::string(slice(data, *snapshots));
  built.item.startDate = formatted(times->min);
  built.item.endDate = formatted(times->max);

  built.state.bytes = std::string(slice(data, *state));
  built.state.sessionId = sessionId->get<std::string>();
  if (const auto timestamp = valueAt(data, stateMembers.spans[1])) {
    built.state.timestampMs = asInteger(*timestamp);
  }
  built.state.sessionInherited = inherited && slice(data, *inherited) == "true";
  built.state.endDateMs = times->max;
  return built;
}

std::optional<Json> VernaloUploadItemBuilder::properties(std::string_view data) {
  auto record = recordstore::readRecordObject(data);
  if (!record) return std::nullopt;
  // The parsed record keeps the last of duplicate keys, the scanner the first: the parsed member
  // is taken only when the key is there once; else the first one's bytes are parsed on their own.
  std::optional<Span> first;
  int count = 0;
  VernaloJSONRegion::forEachMember(data, recordStart(data), [&](std::string_view key, Span value) {
    if (key == "properties" && count++ == 0) first = value;
    return true;
  });
  if (!holdsObject(data, first)) return std::nullopt;
  if (count == 1) {
    const auto member = record->find("properties");
    if (member != record->end() && member->is_object()) return std::move(*member);
  }
  return valueAt(data, first);
}

std::optional<VernaloScreenRecordingMode> VernaloUploadItemBuilder::declaredMode(
    std::string_view data) {
  const auto properties = VernaloJSONRegion::memberSpan(data, recordStart(data), "properties");
  if (!holdsObject(data, properties)) return std::nullopt;
  const auto mode = VernaloJSONRegion::memberSpan(data, properties->lowerBound, "mode");
  if (!mode || mode->size() < 2 || data[mode->lowerBound] != '"') return std::nullopt;
  const auto text = VernaloJSONRegion::decodeString(data, mode->lowerBound, mode->upperBound);
  if (!text) return std::nullopt;
  return screenRecordingModeFromLabel(*text);
}

std::optional<VernaloScreenRecordingMode> VernaloUploadItemBuilder::mode(
    const Json& recordProperties) {
  const auto text = string(recordProperties, "mode");
  if (!text) return std::nullopt;
  return screenRecordingModeFromLabel(*text);
}

std::optional<std::string> VernaloUploadItemBuilder::string(const Json& object,
                                                            std::string_view key) {
  const Json* value = memberOf(object, key);
  return value ? asString(*value) : std::nullopt;
}

std::optional<std::int64_t> VernaloUploadItemBuilder::integer(const Json& object,
                                                              std::string_view key) {
  const Json* value = memberOf(object, key);
  return value ? asInteger(*value) : std::nullopt;
}

std::optional<bool> VernaloUploadItemBuilder::boolean(const Json& object, std::string_view key) {
  const Json* value = memberOf(object, key);
  return value ? asBoolean(*value) : std::nullopt;
}

}  // namespace vernalo

/*
 * Prints a readable summary of a collector's folder to stdout and answers whether any event was
 * stored. printStored calls one printer per kind of message; each reads its file through linesOf
 * and picks fields with payloadOf, text and parameter, which give empty values for missing ones so
 * that incomplete lines still print. The printers share no state and write nothing back.
 * printOthers counts the lines of files outside its kShown set, so a printer added for a new file
 * needs that name added there as well.
 */
#include "StoredReport.hpp"

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace collector {

using Json = nlohmann::ordered_json;

namespace {

// The JSON objects of `file`, one per line; a missing file holds none, a line that is no object is
// skipped.
std::vector<Json> linesOf(const std::filesystem::path& file) {
  std::vector<Json> lines;
  std::ifstream in(file);
  std::string text;
  while (std::getline(in, text)) {
    // Parsing without exceptions gives a discarded value for a broken line, such as one only half
    // written, and reading goes on with the next.
    Json line = Json::parse(text, nullptr, false);
    if (!line.is_discarded() && line.is_object()) lines.push_back(std::move(line));
  }
  return lines;
}

// `text` on one line, cut after `limit` characters.
std::string oneLine(std::string text, std::size_t limit = 110) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  // The dots come on top of the limit: a text of 200 is cut to 110 and ends up 113 long.
  if (text.size() > limit) text = text.substr(0, limit) + "...";
  return text;
}

// The payload of a stored message line (empty when it has none).
Json payloadOf(const Json& line) {
  // Each key is tested before it is read, since operator[] on a const object requires the key to
  // exist.
  if (!line.contains("message") || !line["message"].is_object()) return Json::object();
  const Json& message = line["message"];
  return message.contains("payload") && message["payload"].is_object() ? message["payload"]
                                                                       : Json::object();
}

// `key` of `object` as text ("" when absent; numbers as written).
std::string text(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return "";
  const Json& value = object[key];
  // Strings come without quotes, other values in their JSON form: the number 200 gives "200" and
  // null gives "null".
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The scalar value of the event parameter `name` as text ("" when absent).
std::string parameter(const Json& payload, const std::string& name) {
  if (!payload.contains("parameters") || !payload["parameters"].is_array()) return "";
  for (const auto& p : payload["parameters"]) {
    // The value sits one level down: {"name": "screen_name", "value": {"value": "Cart"}} gives
    // "Cart". The first entry with the name and a value decides, even when its text is empty.
    if (p.is_object() && text(p, "name") == name && p.contains("value")) {
      return text(p["value"], "value");
    }
  }
  return "";
}

std::string parameterNames(const Json& payload) {
  std::string names;
  if (!payload.contains("parameters") || !payload["parameters"].is_array()) return names;
  for (const auto& p : payload["parameters"]) {
    // An entry that is no object or has no name gives "" and is skipped, separator included.
    const std::string name = text(p, "name");
    if (!name.empty()) names += (names.empty() ? "" : ", ") + name;
  }
  return names;
}

// An answer as printed: a session's token cut to its first characters, so that the printout
// carries no credential.
std::string shownAnswer(const std::string& answer) {
  // The collector stores an answer as text, so it is parsed again here. Whatever is not an object
  // with a text token, the empty answer of an unrouted request included, is printed as it is.
  Json parsed = Json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("token") ||
      !parsed["token"].is_string()) {
    return oneLine(answer);
  }
  // Six characters are the "tok-" prefix and two digits, enough to tell sessions apart in most
  // printouts. The cut is made before oneLine, which shortens by length only.
  parsed["token"] = parsed["token"].get<std::string>().substr(0, 6) + "...";
  return oneLine(parsed.dump());
}

void heading(const char* what, std::size_t count) { std::printf("\n== %s (%zu)\n", what, count); }

void printRequests(const std::filesystem::path& folder) {
  const auto requests = linesOf(folder / "requests.jsonl");
  heading("requests the collector received, with its answers", requests.size());
  for (const auto& r : requests) {
    std::printf("  %-4s %-26s -> %s %s\n", text(r, "method").c_str(), text(r, "path").c_str(),
                text(r, "status").c_str(), shownAnswer(text(r, "answer")).c_str());
  }
}

// Events other than screen views, then the screen views; answers the number of events.
std::size_t printEvents(const std::filesystem::path& folder) {
  const auto lines = linesOf(folder / "events.jsonl");
  std::vector<Json> screens;
  std::vector<Json> others;
  for (const auto& line : lines) {
    const Json payload = payloadOf(line);
    // Lines without an event name appear in neither list and do not count in the result.
    if (text(payload, "name").empty()) continue;
    (text(payload, "name") == "tremok_screen_view" ? screens : others).push_back(line);
  }
  heading("events", others.size());
  for (const auto& line : others) {
    const Json payload = payloadOf(line);
    const std::string trigger = text(line, "trigger");
    std::printf("  %-34s [%s]  trigger %s\n", text(payload, "name").c_str(),
                parameterNames(payload).c_str(), trigger.empty() ? "-" : trigger.c_str());
  }
  heading("screen views", screens.size());
  for (const auto& line : screens) {
    const Json payload = payloadOf(line);
    std::printf("  %-28s screen \"%s\"\n", parameter(payload, "screen_class").c_str(),
                parameter(payload, "screen_name").c_str());
  }
  // Screen views count as events here, so a run that stored nothing else still makes printStored
  // answer 0.
  return others.size() + screens.size();
}

void printNetworkMetrics(const std::filesystem::path& folder) {
  const auto lines = linesOf(folder / "network-metric.jsonl");
  heading("network metrics", lines.size());
  for (const auto& line : lines) {
    const Json payload = payloadOf(line);
    // A payload without a metric gives an empty object, and its line prints with blank fields.
    const Json metric = payload.contains("metric") ? payload["metric"] : Json::object();
    std::printf("  %s %s -> %s, %s bytes in %s ms\n", text(metric, "method").c_str(),
                text(metric, "url").c_str(), text(metric, "responseCode").c_str(),
                text(metric, "responsePayloadSize").c_str(), text(metric, "duration").c_str());
  }
}

// "52.5200, 13.4050 +/- 20.0 m, taken <time>": the location of a message's state.
std::string place(const Json& payload) {
  // Used for locations and visits alike, as both carry the position in the payload's state.
  const Json state = payload.contains("state") ? payload["state"] : Json::object();
  if (!state.is_object() || !state.contains("location") || !state["location"].is_object()) {
    return "no location";
  }
  const Json& location = state["location"];
  // snprintf cuts at 127 characters; the time is appended outside the buffer and is not subject to
  // that.
  char out[128];
  std::snprintf(out, sizeof out, "%.4f, %.4f +/- %s m", location.value("latitude", 0.0),
                location.value("longitude", 0.0), text(location, "horizontalAccuracy").c_str());
  return out + std::string(", taken ") + text(location, "acquiredAt");
}

void printLocations(const std::filesystem::path& folder) {
  const auto locations = linesOf(folder / "location.jsonl");
  heading("locations", locations.size());
  for (const auto& line : locations) {
    const Json payload = payloadOf(line);
    std::printf("  %s: %s\n", text(payload, "type").c_str(), place(payload).c_str());
  }
  const auto visits = linesOf(folder / "visit.jsonl");
  heading("visits", visits.size());
  for (const auto& line : visits) {
    const Json payload = payloadOf(line);
    std::printf("  arrived %s, left %s; last location %s\n", text(payload, "arrivalDate").c_str(),
                text(payload, "departureDate").c_str(), place(payload).c_str());
  }
}

// The screen recording's records by mode, with the JPEG frames they carried.
void printRecordings(const std::filesystem::path& folder) {
  const auto lines = linesOf(folder / "screen_recordings.jsonl");
  // A sorted map, so the modes print in the same order on every run.
  std::map<std::string, std::pair<std::size_t, std::size_t>> byMode;  // records, frames
  for (const auto& line : lines) {
    const Json record = line.contains("record") ? line["record"] : Json::object();
    const std::string mode = text(record, "mode");
    // operator[] creates a missing mode with both counts at zero, and the binding refers into the
    // map, so the increments below change the stored pair.
    auto& [records, frames] = byMode[mode.empty() ? "no mode" : mode];
    ++records;
    // The list holds one file name per JPEG that the collector saved, so its size is the number of
    // images.
    if (line.contains("frames") && line["frames"].is_array()) frames += line["frames"].size();
  }
  heading("screen recordings", lines.size());
  for (const auto& [mode, counts] : byMode) {
    std::printf("  %-12s %zu records, %zu JPEG frames\n", mode.c_str(), counts.first,
                counts.second);
  }
}

void printOthers(const std::filesystem::path& folder) {
  // The files not to be listed as others. "sessions.jsonl" has no printer of its own; session
  // starts show up among the requests.
  static const std::set<std::string> kShown = {
      "requests.jsonl", "sessions.jsonl", "events.jsonl",           "network-metric.jsonl",
      "location.jsonl", "visit.jsonl",    "screen_recordings.jsonl"};
  // With an error code a missing folder gives an empty iteration instead of an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".jsonl" || kShown.contains(name)) {
      continue;
    }
    // The stem names the type, so "error.jsonl" prints as "other messages: error". The count
    // covers only lines that parse as objects.
    heading(("other messages: " + entry.path().stem().string()).c_str(),
            linesOf(entry.path()).size());
  }
}

}  // namespace

int printStored(const std::filesystem::path& folder) {
  printRequests(folder);
  const std::size_t events = printEvents(folder);
  printNetworkMetrics(folder);
  printLocations(folder);
  printRecordings(folder);
  printOthers(folder);
  std::printf("\nsession starts, events and messages are stored under %s\n",
              std::filesystem::absolute(folder).c_str());
  // 0 when at least one named event or screen view was stored, else 1. The other kinds are printed
  // but do not affect the result.
  return events > 0 ? 0 : 1;
}

}  // namespace collector

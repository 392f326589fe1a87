#include "Collector.hpp"

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>

#include <nlohmann/json.hpp>

namespace collector {

using Json = nlohmann::ordered_json;

namespace {

std::string randomHex(std::size_t bytes) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    const auto byte = static_cast<unsigned>(random() & 0xFF);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

std::string nowIso() {
  const auto now = std::chrono::system_clock::now();
  const auto seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(millis));
  return text;
}

// Settings that switch event logging on, with the SDK's default bundle limits.
Json settings() {
  return Json{
      {"configurationCacheDuration", 3600},
      {"analyticsSettings",
       {{"applicationLifeCycleObservationEnabled", false},
        {"activityLifeCycleObservationEnabled", false}}},
      {"performanceSettings", {{"enabled", false}}},
      {"applicationHealthSettings",
       {{"crashReportingEnabled", false}, {"anrReportingEnabled", false}}},
      {"notificationSettings",
       {{"localNotificationRenderingEnabled", false}, {"defaultCategory", ""}}},
      {"locationSettings",
       {{"enabled", false},
        {"visitsEnabled", false},
        {"requestFreshLocation", false},
        {"minimumHorizontalAccuracy", 100.0},
        {"maximumLocationAge", 600.0},
        {"scanningPeriod", 0.0}}},
      {"geofenceSettings", {{"enabled", false}}},
      {"wifiSettings", {{"enabled", false}, {"scanningPeriod", 0.0}}},
      {"activityTransitionsSettings", {{"enabled", false}}},
      {"deviceSettings", {{"applicationListEnabled", false}}},
      {"connectivitySettings",
       {{"maximumRequestAgeHours", 72},
        {"maximumRequestsPerBundle", 50},
        {"maximumBundleBytes", 32768},
        {"maximumTimeMinutesInRequestQueue", 1}}},
  };
}

std::string bearer(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  static constexpr std::string_view kPrefix = "Bearer ";
  if (header.rfind(kPrefix, 0) != 0) return {};
  return header.substr(kPrefix.size());
}

// "event" for "/sdk/events", "location" for "/sdk/locations", … .
std::string typeOfPath(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  if (name.size() > 1 && name.back() == 's') name.pop_back();
  std::string safe;
  for (char c : name) safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
  return safe.empty() ? "other" : safe;
}

}  // namespace

struct Collector::Impl {
  std::filesystem::path folder;
  httplib::Server server;
  int port = 0;
  std::mutex mutex;
  std::map<std::string, std::string> appKeyOfToken;  // every token handed out, with its app key
  std::atomic<std::size_t> messages{0};
  std::atomic<std::size_t> shots{0};

  void append(const std::string& type, const Json& line) {
    std::lock_guard lock(mutex);
    const std::string file = (type == "event" || type == "session" ? type + "s" : type) + ".jsonl";
    std::ofstream out(folder / file, std::ios::app);
    out << line.dump() << '\n';
    if (type != "session") ++messages;
  }

  // The app key of a token this server gave out; none for an unknown or missing token.
  std::optional<std::string> laneOf(const std::string& token) {
    std::lock_guard lock(mutex);
    auto it = appKeyOfToken.find(token);
    if (it == appKeyOfToken.end()) return std::nullopt;
    return it->second;
  }

  void answerJson(httplib::Response& response, int status, const Json& body) {
    if (status != 200) std::fprintf(stderr, "collector: answered %d\n", status);
    response.status = status;
    response.set_content(body.dump(), "application/json");
  }

  void onSession(const httplib::Request& request, httplib::Response& response) {
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return answerJson(response, 400, Json::object());
    std::string appKey;
    if (body.contains("sdk") && body["sdk"].is_object() && body["sdk"].contains("apiKey") &&
        body["sdk"]["apiKey"].is_string()) {
      appKey = body["sdk"]["apiKey"].get<std::string>();
    }
    const std::string token = "tok-" + randomHex(16);
    const std::string sessionId = "ses-" + randomHex(8);
    {
      std::lock_guard lock(mutex);
      appKeyOfToken[token] = appKey;
    }
    append("session", Json{{"receivedAt", nowIso()}, {"sessionId", sessionId}, {"body", body}});
    answerJson(response, 200,
               Json{{"token", token}, {"sessionId", sessionId}, {"sdkConfiguration", settings()}});
  }

  void onBundle(const httplib::Request& request, httplib::Response& response) {
    auto lane = laneOf(bearer(request));
    if (!lane) return answerJson(response, 401, Json::object());
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("messages") ||
        !body["messages"].is_array()) {
      return answerJson(response, 400, Json::object());
    }
    const std::string trigger = request.get_header_value("x-tremok-upload-trigger");
    for (const auto& message : body["messages"]) {
      const std::string type = message.contains("type") && message["type"].is_string()
                                   ? typeOfPath("/" + message["type"].get<std::string>() + "s")
                                   : std::string("other");
      append(type, Json{{"receivedAt", nowIso()},
                        {"authorized", true},
                        {"lane", *lane},
                        {"trigger", trigger},
                        {"message", message}});
    }
    answerJson(response, 200, Json::object());
  }

  void onDirect(const httplib::Request& request, httplib::Response& response) {
    auto lane = laneOf(bearer(request));
    if (!lane) return answerJson(response, 401, Json::object());
    if (request.path.rfind("/sdk/screen-recording/", 0) == 0) {
      std::filesystem::create_directories(folder / "shots");
      std::ofstream out(folder / "shots" / (std::to_string(shots++) + ".bin"), std::ios::binary);
      out << request.body;
      return answerJson(response, 200, Json::object());
    }
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return answerJson(response, 400, Json::object());
    append(typeOfPath(request.path), Json{{"receivedAt", nowIso()},
                                          {"authorized", true},
                                          {"lane", *lane},
                                          {"trigger", ""},
                                          {"message", {{"payload", body}}}});
    answerJson(response, 200, Json::object());
  }
};

Collector::Collector(std::filesystem::path folder, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  impl_->folder = std::move(folder);
  std::filesystem::create_directories(impl_->folder);
  auto* impl = impl_.get();
  impl->server.Post("/sdk/sessions", [impl](const httplib::Request& q, httplib::Response& r) {
    impl->onSession(q, r);
  });
  impl->server.Post("/sdk/ingest/bundles", [impl](const httplib::Request& q, httplib::Response& r) {
    impl->onBundle(q, r);
  });
  impl->server.set_logger([](const httplib::Request& q, const httplib::Response& r) {
    std::fprintf(stderr, "collector: %s %s -> %d (%s)\n", q.method.c_str(), q.path.c_str(),
                 r.status, q.get_header_value("x-tremok-batch-count").c_str());
  });
  impl->server.Post(R"(/sdk/.*)", [impl](const httplib::Request& q, httplib::Response& r) {
    impl->onDirect(q, r);
  });
  impl->port = port == 0 ? impl->server.bind_to_any_port("127.0.0.1")
                         : (impl->server.bind_to_port("127.0.0.1", port) ? port : -1);
}

Collector::~Collector() { stop(); }

std::uint16_t Collector::port() const {
  return impl_->port > 0 ? static_cast<std::uint16_t>(impl_->port) : 0;
}
std::string Collector::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }
const std::filesystem::path& Collector::folder() const { return impl_->folder; }
std::size_t Collector::messageCount() const { return impl_->messages.load(); }
bool Collector::listen() { return impl_->port > 0 && impl_->server.listen_after_bind(); }
void Collector::stop() { impl_->server.stop(); }

int printStored(const std::filesystem::path& folder) {
  std::error_code error;
  std::size_t events = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") continue;
    std::ifstream in(entry.path());
    std::printf("%s\n", entry.path().filename().c_str());
    std::string text;
    while (std::getline(in, text)) {
      Json line = Json::parse(text, nullptr, false);
      if (line.is_discarded() || !line.is_object()) continue;
      const Json payload = line.contains("message") && line["message"].contains("payload")
                               ? line["message"]["payload"]
                               : (line.contains("body") ? line["body"] : Json());
      if (payload.is_object() && payload.contains("name") && payload["name"].is_string()) {
        ++events;
        std::string names;
        if (payload.contains("parameters") && payload["parameters"].is_array()) {
          for (const auto& parameter : payload["parameters"]) {
            if (!parameter.contains("name") || !parameter["name"].is_string()) continue;
            names += (names.empty() ? "" : ", ") + parameter["name"].get<std::string>();
          }
        }
        std::printf("  %-34s [%s]  trigger %s\n", payload["name"].get<std::string>().c_str(),
                    names.c_str(),
                    line.value("trigger", std::string()).empty()
                        ? "-"
                        : line.value("trigger", std::string()).c_str());
      } else {
        std::printf("  %s at %s\n", line.value("sessionId", std::string("message")).c_str(),
                    line.value("receivedAt", std::string()).c_str());
      }
    }
  }
  std::printf("%zu event(s) received; stored under %s\n", events,
              std::filesystem::absolute(folder).c_str());
  return events > 0 ? 0 : 1;
}

}  // namespace collector

/*
 * Runs an HTTP server on the loopback address that hands out session tokens, accepts uploads that
 * carry one and writes what arrives to JSON Lines files. The constructor registers the routes and
 * binds the port; listen() then serves until stop(). A session start has to come first, because
 * onBundle and onDirect look the bearer token up in the map that onSession fills. Both hand screen
 * recordings to storeRecordings, which moves JPEG images into files of their own, and other
 * messages to append. Handlers can run on several server threads at once, so one mutex guards the
 * token map, the masked classes and the line files, while counters and flags are atomic.
 */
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
#include <thread>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

namespace collector {

using Json = nlohmann::ordered_json;

namespace {

// Each byte becomes two digits, high half first, so 16 bytes give 32 characters and 0xA7 reads
// "a7". The generator is per thread, so handlers running at once need no lock for it.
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
  // The part of the time below one second: 1700000000123 ms since the epoch leaves 123. The format
  // pads it to three digits, so 7 ms prints as ".007".
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  // gmtime_r fills the caller's own struct; gmtime would share one static buffer between the
  // handler threads.
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(millis));
  return text;
}

// Settings that switch on event logging, screen tracking, location and visit reports, the
// measurement of requests to the shop's host and screen recording (in `recordingMode`, with
// touches shown, personal data masked by the SDK's rules and the view classes `maskedClasses`
// masked by class), with the SDK's default bundle limits.
Json settings(const std::string& recordingMode, const std::vector<std::string>& maskedClasses) {
  // Json is ordered_json, so the keys go out in the order written here. Json::array keeps the
  // single host a list, which plain braces around one value would not guarantee.
  return Json{
      {"configurationCacheDuration", 3600},
      {"analyticsSettings",
       {{"applicationLifeCycleObservationEnabled", false},
        {"activityLifeCycleObservationEnabled", true}}},
      {"performanceSettings", {{"enabled", true}, {"whitelistedHosts", Json::array({kShopHost})}}},
      {"applicationHealthSettings",
       {{"crashReportingEnabled", false}, {"anrReportingEnabled", false}}},
      {"notificationSettings",
       {{"localNotificationRenderingEnabled", false}, {"defaultCategory", ""}}},
      {"locationSettings",
       {{"enabled", true},
        {"visitsEnabled", true},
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
      {"screenRecordingSettings",
       {{"enabled", true}, {"mode", recordingMode}, {"privacyMaskViewClasses", maskedClasses}}},
  };
}

// The shop's catalogue, as "/shop/products" answers it.
Json products() {
  // The prices are doubles and are written in their shortest form, so 89.90 goes out as 89.9.
  return Json::array({
      {{"id", "p-1"}, {"name", "Trail Runner"}, {"price", 89.90}, {"currency", "EUR"}},
      {{"id", "p-2"}, {"name", "City Sandal"}, {"price", 39.50}, {"currency", "EUR"}},
      {{"id", "p-3"}, {"name", "Rain Boot"}, {"price", 64.00}, {"currency", "EUR"}},
  });
}

// The token of the Authorization header. A missing header or another scheme gives an empty string,
// which laneOf never finds, because every token handed out begins with "tok-".
std::string bearer(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  static constexpr std::string_view kPrefix = "Bearer ";
  if (header.rfind(kPrefix, 0) != 0) return {};
  return header.substr(kPrefix.size());
}

// "event" for "/sdk/events", "location" for "/sdk/locations", … .
std::string typeOfPath(const std::string& path) {
  // Without a '/' rfind gives npos, and npos + 1 wraps to 0, so the whole string is taken as the
  // name.
  std::string name = path.substr(path.rfind('/') + 1);
  // Only one trailing 's' goes, and a name that is just "s" keeps it.
  if (name.size() > 1 && name.back() == 's') name.pop_back();
  std::string safe;
  // The result becomes part of a file name in append, so dots, separators and other characters a
  // client may send turn into '_': "a.b" gives "a_b". The cast is needed because isalnum is
  // undefined for negative char values.
  for (char c : name) safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
  return safe.empty() ? "other" : safe;
}

constexpr std::string_view kJpegDataUri = "data:image/jpeg;base64,";

// The bytes of standard Base64 `text` (OpenSSL's decoder); none when it is not Base64.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes(text.size() / 4 * 3, '\0');
  // EVP_DecodeBlock counts padding as zero bytes, so its result is a multiple of 3 and the '='
  // signs have to be subtracted afterwards. "TWE=" decodes to 3 bytes, one '=' takes off 1, and
  // "Ma" remains.
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  bytes.resize(static_cast<std::size_t>(written) - padding);
  return bytes;
}

}  // namespace

// State and request handling behind Collector. The mutex is not recursive, and append, laneOf and
// maskedClasses each lock it themselves, so no caller may hold it when calling them.
struct Collector::Impl {
  // Set in the constructor before any route is registered and not changed afterwards, so handlers
  // read it without needing the lock.
  std::filesystem::path folder;
  httplib::Server server;
  // The bound port: 0 before binding, negative when binding failed. port() and listen() both test
  // for a positive value.
  int port = 0;
  std::mutex mutex;
  std::map<std::string, std::string> appKeyOfToken;  // every token handed out, with its app key
  // Lines stored by append, apart from sessions and requests. A shots body with three records
  // therefore counts as three.
  std::atomic<std::size_t> messages{0};
  // Number of the next JPEG file. The atomic increment gives two handlers different names without
  // the mutex.
  std::atomic<std::size_t> frames{0};
  std::atomic<std::size_t> sessions{0};
  // Never cleared, so a collector that was stopped cannot listen again.
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> echoRequests{true};
  std::vector<std::string> maskedClasses_{kLoyaltyCardClass};  // guarded by `mutex`

  std::vector<std::string> maskedClasses() {
    std::lock_guard lock(mutex);
    // Returns a copy, so that setMaskedClasses may replace the list while a session answer is
    // still being built.
    return maskedClasses_;
  }

  // Appends `line` to the file of `type` (sessions, events and requests in the plural).
  void append(const std::string& type, const Json& line) {
    // `out` is declared after the lock and so is destroyed, and flushed, before the lock is
    // released. That keeps lines from different threads whole.
    std::lock_guard lock(mutex);
    const bool plural = type == "event" || type == "session" || type == "request";
    // "event" goes to "events.jsonl", while "location" goes to "location.jsonl". StoredReport.cpp
    // opens the files by these names, so both sides have to change together.
    std::ofstream out(folder / ((plural ? type + "s" : type) + ".jsonl"), std::ios::app);
    // An indent of -1 puts the value on one line, with line breaks inside strings escaped, as the
    // one-object-per-line format requires. The replace handler substitutes invalid UTF-8, where
    // the default would throw.
    out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    if (type != "session" && type != "request") ++messages;
  }

  // The screen recordings of a shots body ({"screenRecordings":[…]}, sent directly or as a bundle
  // message's payload): each record becomes one line of "screen_recordings.jsonl" (wireframe
  // records whole), each JPEG it carries (a screenshot frame, a wireframe background) a file
  // "frames/<n>.jpg" that the line names in place of the image. False when `payload` holds none.
  bool storeRecordings(const Json& payload, const std::string& lane) {
    if (!payload.is_object() || !payload.contains("screenRecordings") ||
        !payload["screenRecordings"].is_array()) {
      return false;
    }
    // An empty list stores nothing and still returns true, so the caller treats the message as
    // handled.
    for (const auto& record : payload["screenRecordings"]) {
      // A copy, because `record` is const and saveFrames overwrites the images in place.
      Json stored = record;
      Json saved = Json::array();
      // Has to run before the line is built: it fills `saved` and swaps the image data in `stored`
      // for file names.
      saveFrames(stored, saved);
      append("screen_recordings",
             Json{{"receivedAt", nowIso()}, {"lane", lane}, {"frames", saved}, {"record", stored}});
    }
    return true;
  }

  // Writes every JPEG data URI within `value` to "frames/<n>.jpg" and puts the file's name in its
  // place (listed in `saved`).
  void saveFrames(Json& value, Json& saved) {
    // Goes depth first through arrays and the values of objects, so an image is found at any
    // nesting level.
    if (value.is_array() || value.is_object()) {
      for (auto& child : value) saveFrames(child, saved);
      return;
    }
    if (!value.is_string()) return;
    // A reference into `value`, valid only until `value` is overwritten at the end; the decoded
    // bytes are a separate copy.
    const auto& text = value.get_ref<const std::string&>();
    if (text.rfind(kJpegDataUri, 0) != 0) return;
    auto jpeg = decodeBase64(std::string_view(text).substr(kJpegDataUri.size()));
    // An image that does not decode stays in the record as the text it came as, and is not listed.
    if (!jpeg) return;
    const std::string name = "frames/" + std::to_string(frames++) + ".jpg";
    std::filesystem::create_directories(folder / "frames");
    std::ofstream(folder / name, std::ios::binary) << *jpeg;
    saved.push_back(name);
    value = name;
  }

  // One line on stderr per request served, while echoing (the answer goes out compressed when the
  // client accepts it, hence recorded where it is made).
  void echo(const httplib::Request& request, const httplib::Response& response) {
    if (!echoRequests) return;
    std::fprintf(stderr, "collector: %s %s -> %d (%s)\n", request.method.c_str(),
                 request.path.c_str(), response.status,
                 request.get_header_value("x-tremok-batch-count").c_str());
  }

  // The app key of a token this server gave out; none for an unknown or missing token.
  std::optional<std::string> laneOf(const std::string& token) {
    std::lock_guard lock(mutex);
    auto it = appKeyOfToken.find(token);
    if (it == appKeyOfToken.end()) return std::nullopt;
    // The key may be an empty string, when the session start named none. The token is still known
    // then, so callers test the optional and not the text.
    return it->second;
  }

  // Answers `body` with `status` and records the request with its answer.
  void answerJson(const httplib::Request& request, httplib::Response& response, int status,
                  const Json& body) {
    if (status != 200) std::fprintf(stderr, "collector: answered %d\n", status);
    response.status = status;
    const std::string answer = body.dump();
    response.set_content(answer, "application/json");
    record(request, status, answer);
  }

  // The answer is stored as a string and not as nested JSON, so a reader of "requests.jsonl" has
  // to parse it a second time, as shownAnswer does.
  void record(const httplib::Request& request, int status, const std::string& answer) {
    append("request", Json{{"receivedAt", nowIso()},
                           {"method", request.method},
                           {"path", request.path},
                           {"status", status},
                           {"answer", answer}});
  }

  void onSession(const httplib::Request& request, httplib::Response& response) {
    // With exceptions switched off, a body that does not parse comes back as a discarded value.
    // The check stands before `sessions++`, so a rejected start does not use up the one screenshot
    // session.
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
      return answerJson(request, response, 400, Json::object());
    std::string appKey;
    if (body.contains("sdk") && body["sdk"].is_object() && body["sdk"].contains("apiKey") &&
        body["sdk"]["apiKey"].is_string()) {
      appKey = body["sdk"]["apiKey"].get<std::string>();
    }
    // The first session records screenshots, every later one wireframes (the settings' spelling).
    const std::string recordingMode = sessions++ == 0 ? "Screenshot" : "Wireframe";
    const std::string token = "tok-" + randomHex(16);
    const std::string sessionId = "ses-" + randomHex(8);
    {
      // The token is entered before the answer leaves, so the client's first upload finds it. The
      // block ends the lock early because append takes the same mutex and would otherwise
      // deadlock.
      std::lock_guard lock(mutex);
      appKeyOfToken[token] = appKey;
    }
    append("session", Json{{"receivedAt", nowIso()}, {"sessionId", sessionId}, {"body", body}});
    // The masked classes are read here, once per session, so a later setMaskedClasses reaches only
    // sessions started after it.
    answerJson(request, response, 200,
               Json{{"token", token},
                    {"sessionId", sessionId},
                    {"sdkConfiguration", settings(recordingMode, maskedClasses())}});
  }

  void onBundle(const httplib::Request& request, httplib::Response& response) {
    // The token is checked before the body is parsed, so an unknown token gets 401 even with a
    // malformed body.
    auto lane = laneOf(bearer(request));
    if (!lane) return answerJson(request, response, 401, Json::object());
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("messages") ||
        !body["messages"].is_array()) {
      return answerJson(request, response, 400, Json::object());
    }
    const std::string trigger = request.get_header_value("x-tremok-upload-trigger");
    for (const auto& message : body["messages"]) {
      // Recordings are recognised by their payload, whatever the message's type says, and are
      // stored per record instead of as a message line.
      if (message.is_object() && message.contains("payload") &&
          storeRecordings(message["payload"], *lane)) {
        continue;
      }
      // The type is dressed up as a path so that typeOfPath cleans it too. The added 's' is the
      // one it strips: "address" becomes "/addresss" and comes back as "address". A message that
      // is no object, or has no text type, goes to "other".
      const std::string type = message.contains("type") && message["type"].is_string()
                                   ? typeOfPath("/" + message["type"].get<std::string>() + "s")
                                   : std::string("other");
      append(type, Json{{"receivedAt", nowIso()},
                        {"authorized", true},
                        {"lane", *lane},
                        {"trigger", trigger},
                        {"message", message}});
    }
    answerJson(request, response, 200, Json::object());
  }

  void onDirect(const httplib::Request& request, httplib::Response& response) {
    auto lane = laneOf(bearer(request));
    if (!lane) return answerJson(request, response, 401, Json::object());
    Json body = Json::parse(request.body, nullptr, false);
    // Only unparsable bodies are refused here; arrays and plain values pass and are stored as the
    // payload.
    if (body.is_discarded()) return answerJson(request, response, 400, Json::object());
    if (request.path.rfind("/sdk/screen-recording/", 0) == 0) {
      if (!storeRecordings(body, *lane)) return answerJson(request, response, 400, Json::object());
      return answerJson(request, response, 200, Json::object());
    }
    // The body is wrapped as {"payload": …}, so a direct upload reads like a bundle message. The
    // type is told by the file name alone.
    append(typeOfPath(request.path), Json{{"receivedAt", nowIso()},
                                          {"authorized", true},
                                          {"lane", *lane},
                                          {"trigger", ""},
                                          {"message", {{"payload", body}}}});
    answerJson(request, response, 200, Json::object());
  }
};

Collector::Collector(std::filesystem::path folder, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  impl_->folder = std::move(folder);
  std::filesystem::create_directories(impl_->folder);
  // The handlers keep this raw pointer. It stays valid for them because the server is itself a
  // member of the Impl it points to.
  auto* impl = impl_.get();
  impl->server.Post("/sdk/sessions", [impl](const httplib::Request& q, httplib::Response& r) {
    impl->onSession(q, r);
  });
  impl->server.Post("/sdk/ingest/bundles", [impl](const httplib::Request& q, httplib::Response& r) {
    impl->onBundle(q, r);
  });
  impl->server.set_logger(
      [impl](const httplib::Request& q, const httplib::Response& r) { impl->echo(q, r); });
  // A request no route takes is recorded too (answered 404 without a body).
  impl->server.set_error_handler(
      httplib::Server::HandlerWithResponse([impl](const httplib::Request& q, httplib::Response& r) {
        // Answers made by answerJson have a body, "{}" at least, and were recorded there, so the
        // empty body test keeps them from being recorded twice.
        if (r.body.empty()) impl->record(q, r.status, "");
        return httplib::Server::HandlerResponse::Unhandled;
      }));
  impl->server.Get("/shop/products", [impl](const httplib::Request& q, httplib::Response& r) {
    impl->answerJson(q, r, 200, products());
  });
  // Has to be registered after the two exact POST routes: the server takes the first match in
  // order of registration, and this pattern fits their paths too. Placed first, it would send
  // session starts to onDirect, which answers 401 without a token.
  impl->server.Post(R"(/sdk/.*)", [impl](const httplib::Request& q, httplib::Response& r) {
    impl->onDirect(q, r);
  });
  // Binding here and not in listen() makes port() and the URLs known before serving starts, also
  // when the system picks the port.
  impl->port = port == 0 ? impl->server.bind_to_any_port("127.0.0.1")
                         : (impl->server.bind_to_port("127.0.0.1", port) ? port : -1);
}

// stop() does not wait for listen() to return, so a thread still in listen() has to be joined
// before the collector is destroyed.
Collector::~Collector() { stop(); }

std::uint16_t Collector::port() const {
  // A failed binding shows as port 0 to callers.
  return impl_->port > 0 ? static_cast<std::uint16_t>(impl_->port) : 0;
}
std::string Collector::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }
std::string Collector::shopUrl() const {
  return std::string("http://") + kShopHost + ":" + std::to_string(port()) + "/shop/products";
}
const std::filesystem::path& Collector::folder() const { return impl_->folder; }
void Collector::setEchoRequests(bool echo) { impl_->echoRequests = echo; }
void Collector::setMaskedClasses(std::vector<std::string> classes) {
  std::lock_guard lock(impl_->mutex);
  impl_->maskedClasses_ = std::move(classes);
}
std::size_t Collector::messageCount() const { return impl_->messages.load(); }
bool Collector::listen() {
  return impl_->port > 0 && !impl_->stopRequested && impl_->server.listen_after_bind();
}
bool Collector::waitUntilServing(int limit) const {
  // `limit` counts sleeps of 1 ms, not clock time. With 0 the server is looked at once; with 5
  // there are up to five sleeps before the answer is false.
  for (int waited = 0; !impl_->server.is_running(); ++waited) {
    if (waited >= limit || impl_->stopRequested) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
void Collector::stop() {
  // The flag is set first because stopping a server that does not run yet leaves nothing behind: a
  // listen() that starts later returns by the flag, and waitUntilServing gives up on it.
  impl_->stopRequested = true;
  impl_->server.stop();
}

}  // namespace collector

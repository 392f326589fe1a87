// The installed package: consumers built only from the install prefix (through the CMake package
// and through pkg-config, and the README's own example) start against a collector, log events that
// arrive in a bundle, and stop; and hosts that use the installed platform as their toolkit reach a
// collector with a private CA, and their controllers, requests and location reports arrive as
// screen views, network metrics, a location and a visit; and the example shop, built from the
// prefix too, is seen the same way by the example collector it runs against.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/common/Eventually.hpp"
#include "support/common/StartAnswers.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;

constexpr const char* kStartAnswer =
    R"({"token":"tok-package","sessionId":"ses-package","sdkConfiguration":{)"
    R"("configurationCacheDuration":0,)"
    R"("analyticsSettings":{"applicationLifeCycleObservationEnabled":false,)"
    R"("activityLifeCycleObservationEnabled":false},)"
    R"("performanceSettings":{"enabled":false},)"
    R"("applicationHealthSettings":{"crashReportingEnabled":false,"anrReportingEnabled":false},)"
    R"("notificationSettings":{"localNotificationRenderingEnabled":false,"defaultCategory":""},)"
    R"("locationSettings":{"enabled":false,"visitsEnabled":false,"requestFreshLocation":false,)"
    R"("minimumHorizontalAccuracy":0,"maximumLocationAge":0,"scanningPeriod":0},)"
    R"("geofenceSettings":{"enabled":false},"wifiSettings":{"enabled":false,"scanningPeriod":0},)"
    R"("activityTransitionsSettings":{"enabled":false},)"
    R"("deviceSettings":{"applicationListEnabled":false}}})";

// Runs `command`, answering its exit status and what it printed.
int run(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  return ::pclose(pipe);
}

class InstalledPackageTest : public ::testing::TestWithParam<const char*> {};

TEST_P(InstalledPackageTest, ConsumerStartsLogsAndStopsAgainstTheCollector) {
  test::TestCollector collector;
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, kStartAnswer));
  TestSandbox sandbox;
  const std::string program = std::string(VERNALO_CONSUMER_DIR) + "/" + GetParam();
  std::string output;
  // A consumer that hangs fails here instead of holding the suite until CTest's limit.
  const int status = run("env -u LD_LIBRARY_PATH timeout -k 5 120 '" + program + "' '" +
                             collector.baseUrl() + "' '" + sandbox.root().string() + "'",
                         output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("consumer: start Success"), std::string::npos) << output;
  EXPECT_NE(output.find("consumer: stopped"), std::string::npos) << output;

  EXPECT_NE(output.find("consumer: event taken"), std::string::npos) << output;
  // Started on the main thread: no line about a start from elsewhere.
  EXPECT_EQ(output.find("called on background thread"), std::string::npos) << output;
  const auto sessions = collector.requestsTo("/sdk/sessions");
  ASSERT_EQ(sessions.size(), 1U);
  EXPECT_NE(sessions[0].body.find(R"("apiKey":"consumer-key")"), std::string::npos);
  // The event left in the stop's bundle with the session's token.
  bool delivered = false;
  for (const auto& bundle : collector.requestsTo("/sdk/ingest/bundles")) {
    if (bundle.body.find(R"("name":"consumer_event")") == std::string::npos) continue;
    delivered = true;
    EXPECT_EQ(bundle.header("Authorization"), "Bearer tok-package");
  }
  EXPECT_TRUE(delivered);
}

// The README's host example, built with the README's pkg-config line and run as it stands: it
// prints nothing at the default log level, and both its events arrive in the stop's bundle.
TEST(InstalledPackage, TheReadmeExampleRunsAsWrittenAndDeliversItsEvents) {
  test::TestCollector collector;
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, kStartAnswer));
  TestSandbox sandbox;
  std::string output;
  const int status = run("env -u LD_LIBRARY_PATH VERNALO_README_BASE_URL='" + collector.baseUrl() +
                             "' HOME='" + sandbox.root().string() + "' timeout -k 5 120 '" +
                             std::string(VERNALO_CONSUMER_DIR) + "/consumer_readme'",
                         output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "");
  for (const char* name : {R"("name":"newsletter_opt_in")", R"("name":"tremok_screen_view")"}) {
    std::size_t carrying = 0;
    for (const auto& bundle : collector.requestsTo("/sdk/ingest/bundles")) {
      if (bundle.body.find(name) != std::string::npos) ++carrying;
    }
    EXPECT_EQ(carrying, 1U) << name;
  }
}

// Whether any request the collector received holds every one of `texts` (path or body).
bool anyRequestHolds(const test::TestCollector& collector,
                     std::initializer_list<const char*> texts) {
  for (const auto& request : collector.requests()) {
    const std::string seen = request.path + " " + request.body;
    bool all = true;
    for (const char* text : texts) all = all && seen.find(text) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// The number of files in `folder`; each must begin with `signature` (a picture format's magic).
[[maybe_unused]] std::size_t filesStartingWith(const std::filesystem::path& folder,
                                               std::string_view signature) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string start(signature.size(), '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    EXPECT_EQ(start, signature) << entry.path();
    ++count;
  }
  return count;
}

class InstalledPlatformTest : public ::testing::TestWithParam<const char*> {};

TEST_P(InstalledPlatformTest, AHostOnThePlatformIsSeenByEveryMonitorThroughAPrivateCa) {
  // HTTPS with the test CA: a private CA no system trust knows.
  test::TestCollector collector(test::TestCollector::Mode::https);
  collector.answer(
      "/sdk/sessions",
      ScriptedAnswer::reply(
          200, test::startAnswer(
                   "tok-platform", "ses-platform",
                   R"(,"analyticsSettings":{"applicationLifeCycleObservationEnabled":false,)"
                   R"("activityLifeCycleObservationEnabled":true})"
                   R"(,"performanceSettings":{"enabled":true,"whitelistedHosts":["localhost"]})"
                   R"(,"locationSettings":{"enabled":true,"visitsEnabled":true,)"
                   R"("requestFreshLocation":false,"minimumHorizontalAccuracy":100,)"
                   R"("maximumLocationAge":600,"scanningPeriod":0})")));
  collector.answer("/shop/products", ScriptedAnswer::reply(200, R"([{"id":"p1","name":"Boots"}])"));
  TestSandbox sandbox;
  const auto caFile = sandbox.root() / "private-ca.pem";
  std::ofstream(caFile) << test::TestCollector::certificates().rootCa.pem;
  const auto appFolder = sandbox.root() / "app";
  std::filesystem::create_directories(appFolder);

  // The same server under another name: requests to the SDK's own API host are never measured.
  const std::string shopUrl =
      "https://localhost:" + std::to_string(collector.port()) + "/shop/products";
  const std::string program = std::string(VERNALO_CONSUMER_DIR) + "/" + GetParam();
  auto finished = std::async(std::launch::async, [&] {
    std::string output;
    const int status =
        run("env -u LD_LIBRARY_PATH -u SSL_CERT_FILE -u SSL_CERT_DIR timeout -k 5 120 '" + program +
                "' '" + collector.baseUrl() + "' '" + appFolder.string() + "' '" + caFile.string() +
                "' '" + shopUrl + "'",
            output);
    return std::make_pair(status, output);
  });

  const std::initializer_list<std::initializer_list<const char*>> expected = {
      {R"("tremok_screen_view")", "CatalogueViewController"},
      {R"("tremok_screen_view")", "ProductViewController"},
      {"network-metric", "/shop/products"},
      {"location"},
      {"visit"},
  };
  const bool arrived = eventually(
      [&] {
        for (const auto& texts : expected) {
          if (!anyRequestHolds(collector, texts)) return false;
        }
        return true;
      },
      std::chrono::seconds(60));
  std::ofstream(appFolder / "stop") << "";
  const auto [status, output] = finished.get();
  EXPECT_TRUE(arrived) << output;
  for (const auto& texts : expected) {
    EXPECT_TRUE(anyRequestHolds(collector, texts)) << *texts.begin() << " " << output;
  }
  EXPECT_EQ(status, 0) << output;
  // Without the anchor the collector's certificate is refused as untrusted, never "cancelled".
  EXPECT_NE(output.find("consumer: without the anchor -1202"), std::string::npos) << output;
  EXPECT_NE(output.find("consumer: start Success"), std::string::npos) << output;
  EXPECT_NE(output.find("consumer: products 200"), std::string::npos) << output;
  EXPECT_NE(output.find("consumer: content wrapped for masking"), std::string::npos) << output;
  EXPECT_NE(output.find("consumer: stopped"), std::string::npos) << output;
  EXPECT_EQ(collector.requestsTo("/shop/products").size(), 1U);
}

// The demo's pair: the example shop, built from the prefix alone, run by the example collector
// against itself. What the collector prints holds the shop's request with its answer, its five
// screens as screen views, the request's network metric, a location and a visit, and a screen
// recording in both modes; every screen is left as a PNG picture, every frame the recording
// carried as a JPEG file, and the account screen's personal data is in no file the collector
// stored.
TEST(InstalledPackage, TheShopDemoIsSeenByEveryMonitorAndLeavesItsScreensAsPictures) {
#ifndef VERNALO_EXAMPLE_COLLECTOR
  GTEST_SKIP() << "built without the examples";
#else
  TestSandbox sandbox;
  const auto demo = sandbox.root() / "demo";
  // Fontconfig keeps what it allocates through offsets, which the leak checker of a sanitized shop
  // cannot follow: its reports are not leaks.
  const auto suppressions = sandbox.root() / "leaks.supp";
  std::ofstream(suppressions) << "leak:libfontconfig.so\n";
  std::string output;
  const int status =
      run("env -u LD_LIBRARY_PATH LSAN_OPTIONS=suppressions='" + suppressions.string() +
              "' timeout -k 5 120 '" + std::string(VERNALO_EXAMPLE_COLLECTOR) + "' --dir '" +
              (demo / "collected").string() + "' --run '" + std::string(VERNALO_CONSUMER_DIR) +
              "/shop/vernalo-shop' '" + demo.string() + "'",
          output);
  EXPECT_EQ(status, 0) << output;
  // Each section of the printout with what it holds (the order within a section is the
  // bundles' order, which is not the order of logging).
  const std::vector<std::pair<const char*, std::vector<const char*>>> expected = {
      {"== requests",
       {"GET  /shop/products             -> 200 [{\"id\":\"p-1\"",
        "POST /sdk/ingest/bundles        -> 200 {}"}},
      {"== events",
       {"tremok_view_item", "tremok_add_to_cart", "tremok_begin_checkout", "tremok_purchase"}},
      {"== screen views (5)",
       {"CatalogueViewController      screen \"Catalogue\"",
        "ProductViewController        screen \"Product\"",
        "CartViewController           screen \"Cart\"",
        "CheckoutViewController       screen \"Checkout\"",
        "AccountViewController        screen \"Account\""}},
      {"== network metrics (1)", {"Get http://localhost:", "/shop/products -> 200"}},
      {"== locations (1)", {"BackgroundLocation: "}},
      {"== visits (1)", {"arrived "}},
      {"== screen recordings", {"screenshot ", "wireframe "}},
  };
  for (const auto& [heading, texts] : expected) {
    const std::size_t begin = output.find(heading);
    ASSERT_NE(begin, std::string::npos) << heading << "\n" << output;
    const std::string section = output.substr(begin, output.find("\n== ", begin) - begin);
    for (const char* text : texts) {
      EXPECT_NE(section.find(text), std::string::npos) << text << "\n" << output;
    }
  }
  EXPECT_EQ(filesStartingWith(demo / "screens", "\x89PNG\r\n\x1a\n"), 6U) << output;
  EXPECT_GT(filesStartingWith(demo / "collected" / "frames", "\xff\xd8\xff"), 0U) << output;
  // The account screen's e-mail, card number, phone number and password, as the shop shows them.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(demo / "collected")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    for (const char* secret : {"ann.shopper@example.com", "4111 1111 1111 1111", "+49 30 2847 1965",
                               "ann-1991-secret"}) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << entry.path();
    }
  }
#endif
}

#ifdef VERNALO_EXAMPLE_COLLECTOR
// One run of the demo's pair under `root` (the shop's folder, its collector's under "collected")
// for the shopper named by `shopper` (the shop's VERNALO_SHOP_SHOPPER), the collector started
// with `collectorOptions` as well; its exit status and what it printed.
std::pair<int, std::string> runShopDemo(const std::filesystem::path& root, const char* shopper,
                                        const std::string& collectorOptions = "") {
  const auto suppressions = root / "leaks.supp";
  std::filesystem::create_directories(root);
  std::ofstream(suppressions) << "leak:libfontconfig.so\n";
  std::string output;
  const int status =
      run("env -u LD_LIBRARY_PATH VERNALO_SHOP_SHOPPER=" + std::string(shopper) +
              " LSAN_OPTIONS=suppressions='" + suppressions.string() + "' timeout -k 5 120 '" +
              std::string(VERNALO_EXAMPLE_COLLECTOR) + "' " + collectorOptions + " --dir '" +
              (root / "collected").string() + "' --run '" + std::string(VERNALO_CONSUMER_DIR) +
              "/shop/vernalo-shop' '" + root.string() + "'",
          output);
  return {status, output};
}

// What a run's collector stored of the screen recording: the screenshot frames of each screen (by
// the meta events' "href", in the order the events were taken), each distinct JPEG once, and how
// many wireframe mutation records arrived.
struct StoredRecording {
  std::map<std::string, std::set<std::string>> framesOf;
  std::size_t wireframeMutations = 0;
};

StoredRecording readStoredRecording(const std::filesystem::path& collected) {
  using Json = nlohmann::json;
  struct Taken {
    std::int64_t timestamp;
    std::size_t order;
    Json event;
  };
  std::vector<Taken> screenshots;
  StoredRecording out;
  std::ifstream lines(collected / "screen_recordings.jsonl");
  for (std::string line; std::getline(lines, line);) {
    const auto stored = Json::parse(line, nullptr, false);
    if (!stored.is_object() || !stored.contains("record")) continue;
    const auto& record = stored["record"];
    const std::string mode = record.value("mode", "");
    for (const auto& event : record.value("data", Json::array())) {
      const auto type = event.value("type", -1);
      const auto& data = event.value("data", Json::object());
      if (mode == "wireframe" && type == 3 && data.value("source", -1) == 0)
        ++out.wireframeMutations;
      if (mode == "screenshot" && (type == 2 || type == 4)) {
        screenshots.push_back(
            {event.value("timestamp", std::int64_t{0}), screenshots.size(), event});
      }
    }
  }
  std::ranges::sort(screenshots, {},
                    [](const Taken& t) { return std::pair(t.timestamp, t.order); });
  std::string href;
  for (const auto& [timestamp, order, event] : screenshots) {
    const auto& data = event["data"];
    if (event["type"] == 4) {
      href = data.value("href", "");
      continue;
    }
    static const Json::json_pointer frame("/wireframes/0/base64");
    const auto file = data.value(frame, std::string());
    std::ifstream in(collected / file, std::ios::binary);
    out.framesOf[href].insert(std::string((std::istreambuf_iterator<char>(in)), {}));
  }
  return out;
}
#endif

// The demo's shop against a collector, once for each of two shoppers whose personal data all
// differ: the shopper's name, e-mail, card, phone, password, loyalty number, address and the
// checkout's greeting are in no record and no file the collector stored, in either mode; each
// screen's screenshots are the same pictures, byte for byte, for both shoppers, so no pixel of any
// frame depends on their personal data; and the wireframe session, in which the shopper edits the
// account screen, holds mutation records. The second shopper's collector masks no view class: the
// shop marks its loyalty card itself, so a service without the demo's class rule sees the same
// frames and no personal string either.
TEST(InstalledPackage, TheShopsRecordingsShowNoPersonalDataInEitherMode) {
#ifndef VERNALO_EXAMPLE_COLLECTOR
  GTEST_SKIP() << "built without the examples";
#else
  TestSandbox sandbox;
  struct Shopper {
    const char* name;
    std::vector<std::string> personal;
    std::string collectorOptions;
  };
  const Shopper shoppers[]{
      {"ann",
       {"Ann Shopper", "ann.shopper@example.com", "4111 1111 1111 1111", "4111111111111111",
        "+49 30 2847 1965", "ann-1991-secret", "7731 0042 9918", "Example Street 1",
        "Thank you, Ann", "Deliver to: Ann"},
       ""},
      {"ben",
       {"Ben Oakridge", "ben.oakridge@example.org", "5500 0000 0000 0004", "5500000000000004",
        "+44 20 7946 0321", "oak-ben-2002", "4410 9983 1207", "Harbour Lane 27", "Thank you, Ben",
        "Deliver to: Ben"},
       "--mask-classes ''"},
  };
  std::vector<StoredRecording> recordings;
  for (const auto& shopper : shoppers) {
    SCOPED_TRACE(shopper.name);
    const auto root = sandbox.root() / shopper.name;
    const auto [status, output] = runShopDemo(root, shopper.name, shopper.collectorOptions);
    ASSERT_EQ(status, 0) << output;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "collected")) {
      if (!entry.is_regular_file()) continue;
      ++files;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), {});
      for (const auto& personal : shopper.personal) {
        EXPECT_EQ(bytes.find(personal), std::string::npos) << personal << " in " << entry.path();
      }
    }
    EXPECT_GT(files, 0U);
    recordings.push_back(readStoredRecording(root / "collected"));
    EXPECT_GT(recordings.back().wireframeMutations, 0U) << output;
  }
  const auto& ann = recordings[0].framesOf;
  const auto& ben = recordings[1].framesOf;
  for (const char* screen :
       {"CatalogueViewController", "ProductViewController", "CartViewController",
        "CheckoutViewController", "AccountViewController"}) {
    SCOPED_TRACE(screen);
    ASSERT_TRUE(ann.contains(screen));
    ASSERT_TRUE(ben.contains(screen));
    EXPECT_TRUE(ann.at(screen) == ben.at(screen))
        << "the frames differ: " << ann.at(screen).size() << " and " << ben.at(screen).size();
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(EveryWay, InstalledPlatformTest,
                         ::testing::Values("platform_consumer_cmake",
                                           "platform_consumer_pkgconfig"));

// Through the CMake package, through CMake's pkg-config module, and through a plain compiler line
// with pkg-config's flags (run without LD_LIBRARY_PATH).
INSTANTIATE_TEST_SUITE_P(EveryWay, InstalledPackageTest,
                         ::testing::Values("consumer_cmake", "consumer_pkgconfig",
                                           "consumer_plain"));

}  // namespace
}  // namespace vernalo::testing

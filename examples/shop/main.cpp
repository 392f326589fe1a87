// A small shop built on the SDK's public API only: it starts the SDK against a collection server,
// walks through a few screens logging catalogue events, flushes, stops and exits.
//
//   vernalo-shop <API base URL> [app folder] [log level]
//
// The log level is one of verbose, debug, info, warning and error (the default): at verbose the
// SDK's lines on stderr show each upload's trigger and every retry it makes; at error a run where
// nothing goes wrong prints none.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <vernalo/VernaloSDK.hpp>

using namespace vernalo;

namespace {

VernaloItem item(const std::string& id, const std::string& name, double price, double quantity) {
  return VernaloItem(id, name, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Acme",
                     "Shoes", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, price, quantity, std::nullopt);
}

// Logs one event and waits for its answer (on the SDK's main thread), so that the shop's steps
// follow one another as a person's taps would.
void logAndWait(const char* what, const std::function<void(Vernalo::EventCallback)>& send) {
  std::promise<std::optional<APIError>> answered;
  send([&](const std::optional<APIError>& error) { answered.set_value(error); });
  auto answer = answered.get_future();
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::printf("shop: %s not answered\n", what);
  } else if (auto error = answer.get()) {
    std::printf("shop: %s refused: %s\n", what, error->detail().c_str());
  } else {
    std::printf("shop: %s logged\n", what);
  }
}

template <class E>
void log(const char* what, const E& event) {
  logAndWait(what, [&](Vernalo::EventCallback callback) {
    Vernalo::shared().logEvent(event, std::move(callback));
  });
}

std::optional<LogLevel> logLevelNamed(const std::string& name) {
  const std::pair<const char*, LogLevel> levels[] = {{"verbose", LogLevel::verbose},
                                                     {"debug", LogLevel::debug},
                                                     {"info", LogLevel::info},
                                                     {"warning", LogLevel::warning},
                                                     {"error", LogLevel::error}};
  for (const auto& [text, level] : levels) {
    if (name == text) return level;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const auto level = logLevelNamed(argc > 3 ? argv[3] : "error");
  if (argc < 2 || !level) {
    std::fprintf(stderr,
                 "usage: %s <API base URL> [app folder] [verbose|debug|info|warning|error]\n",
                 argv[0]);
    return 2;
  }
  const std::string baseUrl = argv[1];
  const std::string folder =
      argc > 2 ? argv[2] : (std::filesystem::temp_directory_path() / "vernalo-shop").string();

  VernaloHost::setSandboxRoot(folder);
  VernaloHost::setMainBundleInfo({{"CFBundleIdentifier", "com.example.shop"},
                                  {"CFBundleShortVersionString", "1.4.0"},
                                  {"CFBundleVersion", "140"}});
  VernaloHost::setFrameworkInfo({{"Vernalo Platform Access Key", "shop-demo-key"},
                                 {"Vernalo Platform API Base URL", baseUrl}});
  VernaloHost::setNetworkPath(true, VernaloHost::NetworkInterface::wifi, false);
  VernaloHost::startMainThread();

  // The configuration leaves the app key and base URL to the framework bundle's Info.plist.
  SdkConfiguration config("", std::nullopt, std::nullopt, std::nullopt, *level);
  User shopper("shopper-7", UserGender::female, 1991, "Ann", "ann@example.com", std::nullopt, true,
               std::nullopt);
  std::promise<SdkStartState> started;
  // The SDK's first use and its start happen on the main thread, as an app starts it from its
  // launch; everything after the start may come from any thread.
  VernaloHost::onMainThread([&started, config, shopper] {
    Vernalo::shared().start(config, shopper,
                            [&started](SdkStartState state) { started.set_value(state); });
  });
  auto startFuture = started.get_future();
  if (startFuture.wait_for(std::chrono::seconds(30)) != std::future_status::ready ||
      startFuture.get() != SdkStartState::success) {
    std::fprintf(stderr, "shop: the SDK did not start\n");
    return 1;
  }
  auto& sdk = Vernalo::shared();
  std::printf("shop: SDK %s (%s) started against %s\n", sdk.version().c_str(), sdk.build().c_str(),
              sdk.sdkConfig().apiBaseURL->c_str());

  const auto runner = item("p-1", "Runner", 89.90, 1);
  const auto sandal = item("p-2", "Sandal", 39.50, 2);
  log("screen view Home", VernaloEventOtherScreenView("HomeViewController", "Home", {}));
  log("view item", VernaloEventECommerceViewItem({runner}, 89.90, "EUR", {}));
  log("add to cart", VernaloEventECommerceAddToCart({runner, sandal}, 168.90, "EUR", {}));
  log("screen view Cart", VernaloEventOtherScreenView("CartViewController", "Cart", {}));
  log("begin checkout",
      VernaloEventECommerceBeginCheckout({runner, sandal}, 168.90, "EUR", "SPRING", {}));
  logAndWait("newsletter_opt_in", [&](Vernalo::EventCallback callback) {
    sdk.logEvent("newsletter_opt_in", {{"channel", std::make_shared<StringValue>("email")}},
                 std::move(callback));
  });
  sdk.logHealthMessageWithFormat("cart of %d items, %.2f %s", 3, 168.90, "EUR");

  // One upload now; a moment later the stop delivers whatever is still queued within its bound.
  sdk.flushBatchRequests();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::promise<void> stopped;
  sdk.stop([&stopped] { stopped.set_value(); });
  if (stopped.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "shop: the SDK did not stop\n");
    return 1;
  }
  std::printf("shop: stopped; the app's files are under %s\n", folder.c_str());
  std::fflush(stdout);
  VernaloHost::stopMainLoop();
  return 0;
}

// A small shop app on the platform, built against the installed VernaloSDK only (its public
// headers: the SDK's and the platform's). It starts the SDK against a collection server, fetches
// its product list from its own server through the platform's URL session, shows a window whose
// navigation controller goes from the catalogue to a product, the cart, the checkout and the
// shopper's account (personal data: an e-mail, a card and a phone number, a password, a loyalty
// card) as taps on its buttons (delivered through the platform's touch delivery) ask, feeds the
// location manager a fix and a visit as the platform would observe them, draws every screen to a
// PNG file, and stops. Each screen is a main-thread turn of its own with a moment before the next
// tap, as a shopper reads it, so the recording shows every screen. Then the shopper comes back: the
// SDK starts again, the app goes to the background and returns to the account screen, where the
// shopper changes the shoe size, and the SDK stops again. The SDK's own monitors see the rest:
// screen views from the controllers, a network metric from the request, a location and a visit,
// and the screen recording (the collector asks for screenshots in the first session and wireframes
// after; the second run's answer ends its screenshot session and begins one in wireframes, in
// which the edit shows as a change).
//
// The shopper's name and address carry the view mask mark; the e-mail, card and phone number are
// found by the SDK's personal-data scan; the password is in a secure field; the loyalty card
// carries the view mask mark too (and is of a class the collector's settings mask).
//
//   vernalo-shop <API base URL> <shop URL> <demo folder> [log level]
//
// With VERNALO_SHOP_SHOPPER=ben in the environment another shopper (every personal datum
// different) walks through the same screens: a recording that hides all of it is the same picture
// in both runs.
//
// The shop URL names the product list on a host other than the API's (the SDK never measures
// requests to its own API host). The app keeps its files under <demo folder>/app and its pictures
// under <demo folder>/screens. The log level is one of verbose, debug, info, warning and error (the
// default): at verbose the SDK's lines on stderr show each upload's trigger and every retry.

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <vernalo/VernaloSDK.hpp>
#include <vernalo/platform/location/LocationManager.hpp>
#include <vernalo/platform/net/UrlSession.hpp>
#include <vernalo/platform/ui/Application.hpp>
#include <vernalo/platform/ui/Screen.hpp>
#include <vernalo/platform/ui/touch/TouchDelivery.hpp>

#include "Products.hpp"
#include "ShopApp.hpp"
#include "Shopper.hpp"
#include "WindowPicture.hpp"

using namespace vernalo;
using namespace std::chrono_literals;

namespace {

void say(const std::string& line) {
  std::printf("shop: %s\n", line.c_str());
  std::fflush(stdout);
}

// Runs `work` on the main thread and waits for it (never called there).
void onMain(std::function<void()> work) {
  std::promise<void> done;
  VernaloHost::onMainThread([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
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

// The product list from the shop's server, through the platform's URL session (the requests
// network performance monitoring measures).
std::expected<std::vector<shop::Product>, std::string> fetchProducts(const std::string& url) {
  const auto parsed = platform::Url::parse(url);
  if (!parsed || !parsed->host()) return std::unexpected("not a URL: " + url);
  std::promise<platform::DataTaskOutcome> answered;
  platform::UrlSession::make()->send(
      platform::UrlRequest(*parsed),
      [&answered](platform::DataTaskOutcome outcome) { answered.set_value(std::move(outcome)); });
  auto outcome = answered.get_future().get();
  if (!outcome) return std::unexpected("request failed: " + outcome.error().localizedDescription);
  if (outcome->response.statusCode() != 200) {
    return std::unexpected("answered " + std::to_string(outcome->response.statusCode()));
  }
  return shop::readProducts(outcome->body);
}

// A tap in the middle of `button`: a finger down and up through the window's touch delivery.
void tap(const std::shared_ptr<platform::Window>& window,
         const std::shared_ptr<platform::Button>& button) {
  window->layoutIfNeeded();
  const platform::Point at = button->convertPointTo(button->bounds().center(), nullptr);
  platform::TouchDelivery::send(window, platform::TouchPhase::began, {at});
  platform::TouchDelivery::send(window, platform::TouchPhase::ended, {at});
}

// The fix and the visit of a shopper in a shop's street, as the platform would report them.
void feedLocation() {
  const auto now = std::chrono::system_clock::now();
  platform::LocationFix fix;
  fix.coordinate = {52.5200, 13.4050};
  fix.altitude = 34;
  fix.horizontalAccuracy = 20;
  fix.verticalAccuracy = 5;
  fix.timestamp = now;
  platform::LocationManager::deliverLocations({fix});
  platform::Visit visit;
  visit.coordinate = {52.5200, 13.4050};
  visit.horizontalAccuracy = 30;
  visit.arrivalDate = std::chrono::time_point_cast<std::chrono::milliseconds>(now - 25min);
  visit.departureDate = std::chrono::time_point_cast<std::chrono::milliseconds>(now);
  platform::LocationManager::deliverVisit(visit);
}

// The shopper of this run: Ann, or Ben when VERNALO_SHOP_SHOPPER says "ben".
shop::Shopper shopperOfThisRun() {
  const char* chosen = std::getenv("VERNALO_SHOP_SHOPPER");
  return chosen != nullptr && std::string(chosen) == "ben" ? shop::Shopper::ben()
                                                           : shop::Shopper::ann();
}

// Starts the SDK and waits for its answer. The SDK's first use and its start happen on the main
// thread, as an app starts it from its launch; everything after the start may come from any
// thread.
bool startSdk(const SdkConfiguration& config, const User& shopper) {
  std::promise<SdkStartState> started;
  VernaloHost::onMainThread([&started, config, shopper] {
    Vernalo::shared().start(config, shopper,
                            [&started](SdkStartState state) { started.set_value(state); });
  });
  auto startFuture = started.get_future();
  if (startFuture.wait_for(30s) != std::future_status::ready ||
      startFuture.get() != SdkStartState::success) {
    std::fprintf(stderr, "shop: the SDK did not start\n");
    return false;
  }
  return true;
}

// Stops the SDK (which delivers what is still queued, the recording included, within its bound)
// and waits for it.
bool stopSdk() {
  std::promise<void> stopped;
  Vernalo::shared().stop([&stopped] { stopped.set_value(); });
  if (stopped.get_future().wait_for(30s) != std::future_status::ready) {
    std::fprintf(stderr, "shop: the SDK did not stop\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto level = logLevelNamed(argc > 4 ? argv[4] : "error");
  if (argc < 4 || !level) {
    std::fprintf(stderr,
                 "usage: %s <API base URL> <shop URL> <demo folder> "
                 "[verbose|debug|info|warning|error]\n",
                 argv[0]);
    return 2;
  }
  const std::string baseUrl = argv[1];
  const std::string shopUrl = argv[2];
  const std::filesystem::path folder = std::filesystem::absolute(argv[3]);
  const std::filesystem::path pictures = folder / "screens";
  std::filesystem::create_directories(pictures);

  VernaloHost::setSandboxRoot((folder / "app").string());
  VernaloHost::setMainBundleInfo({{"CFBundleIdentifier", "com.example.shop"},
                                  {"CFBundleShortVersionString", "1.4.0"},
                                  {"CFBundleVersion", "140"}});
  VernaloHost::setFrameworkInfo({{"Vernalo Platform Access Key", "shop-demo-key"},
                                 {"Vernalo Platform API Base URL", baseUrl}});
  VernaloHost::setNetworkPath(true, VernaloHost::NetworkInterface::wifi, false);
  // A phone-sized display; the user granted location access (what the platform would observe).
  platform::Screen::main().setBounds({{0, 0}, {390, 844}});
  platform::Screen::main().setScale(2);
  platform::LocationManager::setAuthorizationStatus(
      platform::LocationAuthorizationStatus::authorizedWhenInUse);
  VernaloHost::startMainThread();

  // The configuration leaves the app key and base URL to the framework bundle's Info.plist.
  const SdkConfiguration config("", std::nullopt, std::nullopt, std::nullopt, *level);
  const shop::Shopper person = shopperOfThisRun();
  const User shopper("shopper-7", UserGender::female, 1991, person.firstName, std::nullopt,
                     std::nullopt, true, std::nullopt);
  if (!startSdk(config, shopper)) return 1;
  auto& sdk = Vernalo::shared();
  say("SDK " + sdk.version() + " (" + sdk.build() + ") started against " + baseUrl);

  auto products = fetchProducts(shopUrl);
  if (!products || products->empty()) {
    std::fprintf(stderr, "shop: no products from %s: %s\n", shopUrl.c_str(),
                 products ? "the list is empty" : products.error().c_str());
    return 1;
  }
  say(std::to_string(products->size()) + " products from " + shopUrl);
  feedLocation();
  say("location fix and visit fed to the location manager");

  // The shopper's walk: each step on the main thread, then the screen it shows as a picture, then a
  // moment off the main thread while the shopper reads it (longer than a screenshot's throttle).
  const auto reading = [] { std::this_thread::sleep_for(1200ms); };
  std::optional<shop::ShopApp> app;
  int failures = 0;
  int picture = 0;
  const auto drawn = [&](const std::string& expectedClass) {
    auto screen = app->topController();
    if (!screen || screen->className() != expectedClass) {
      std::fprintf(stderr, "shop: %s is not on top\n", expectedClass.c_str());
      ++failures;
      return;
    }
    // "1-catalogue.png": the step, then the class name less "ViewController", in lower case.
    std::string name = expectedClass.substr(0, expectedClass.rfind("ViewController"));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto file = pictures / (std::to_string(++picture) + "-" + name + ".png");
    if (auto written = shop::writePicture(*app->window(), file); !written) {
      std::fprintf(stderr, "shop: %s not drawn: %s\n", screen->title().c_str(),
                   written.error().c_str());
      ++failures;
      return;
    }
    say("screen " + screen->title() + " (" + expectedClass + ") drawn to " + file.string());
  };
  // On each screen, the button tapped (by its place) and the screen it leads to.
  struct Tap {
    const char* from;
    std::size_t button;
    const char* to;
  };
  const Tap taps[] = {
      {"CatalogueViewController", 0, "ProductViewController"},
      {"ProductViewController", 0, "CartViewController"},
      {"CartViewController", 0, "CheckoutViewController"},
      {"CheckoutViewController", 0, "CheckoutViewController"},
      {"CheckoutViewController", 1, "AccountViewController"},
  };
  onMain([&] {
    app.emplace(std::move(*products), person);
    app->show();
    drawn("CatalogueViewController");
  });
  reading();
  for (const auto& [from, index, to] : taps) {
    bool tapped = false;
    onMain([&] {
      auto screen = app->topScreen();
      auto button = screen && screen->className() == from ? screen->button(index) : nullptr;
      if (!button) return;
      tap(app->window(), button);
      tapped = true;
      drawn(to);
    });
    if (!tapped) {
      std::fprintf(stderr, "shop: no button to tap on %s\n", from);
      ++failures;
      break;
    }
    reading();
  }

  // Once the shop's events are queued, one upload now; a moment later the stop delivers whatever
  // is still queued within its bound.
  for (int waited = 0; app && app->unansweredEvents() > 0 && waited < 1000; ++waited) {
    std::this_thread::sleep_for(10ms);
  }
  sdk.flushBatchRequests();
  if (!stopSdk()) return 1;
  // The stop's completion tells only that the stop has run: whether the service received the
  // recording (it may be unreachable) is the collector's to say.
  say("stopped; the stop finished and handed this run's screen recording over for delivery (what "
      "it could not send waits for the next start)");

  // The shopper comes back: the SDK starts again (its start's answer asks for another recording
  // mode, which a recording session begun after it takes), the app goes to the background and
  // returns to the account screen, and the shopper reads it again.
  if (!startSdk(config, shopper)) return 1;
  say("SDK started again");
  onMain([] {
    platform::Application::shared().setApplicationState(platform::Application::State::background);
  });
  onMain([] {
    platform::Application::shared().setApplicationState(platform::Application::State::active);
  });
  say("the app went to the background and came back to the account screen");
  std::this_thread::sleep_for(1500ms);
  onMain([&] {
    // The shopper moves to the password field and then changes the shoe size: what the
    // recording sees changes.
    if (auto field = app->account() ? app->account()->passwordField() : nullptr) {
      field->beginEditing();
    }
  });
  std::this_thread::sleep_for(1s);
  onMain([&] {
    if (app->account()) app->account()->setShoeSize("42");
  });
  std::this_thread::sleep_for(1s);
  if (!stopSdk()) return 1;
  onMain([&] { app.reset(); });
  say("stopped; the app's files are under " + (folder / "app").string() + ", its screens under " +
      pictures.string());
  VernaloHost::stopMainLoop();
  return failures == 0 ? 0 : 1;
}

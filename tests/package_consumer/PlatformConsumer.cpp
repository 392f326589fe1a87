// A host app built only from an installed VernaloSDK that uses the platform as its toolkit: it
// trusts its collector's private CA through the platform's public trust anchors, starts the SDK,
// shows its own view controllers in a window (catalogue, then product, pushed on a navigation
// controller; the product screen wraps its shopper's name for recordings to mask), fetches the
// product list through the platform's URL session, and feeds the location manager a fix and a
// visit. The SDK's monitors turn these into screen views, network metrics, a location and a visit.
//
//   vernalo-platform-consumer <https base URL> <app folder> <CA certificate PEM file> <shop URL>
//
// The shop URL names the product list on a host other than the SDK's (requests to the SDK's own
// API host are never measured).
// It asks for uploads until the file "<app folder>/stop" appears (its test creates it once the
// collector holds everything), then stops the SDK. One "consumer: …" line per step on stdout.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <vernalo/VernaloSDK.hpp>
#include <vernalo/platform/location/LocationManager.hpp>
#include <vernalo/platform/net/UrlSession.hpp>
#include <vernalo/platform/net/UrlSessionConfiguration.hpp>
#include <vernalo/platform/runtime/ClassInfo.hpp>
#include <vernalo/platform/ui/NavigationController.hpp>
#include <vernalo/platform/ui/ScreenRecordingMasking.hpp>
#include <vernalo/platform/ui/ViewController.hpp>
#include <vernalo/platform/ui/Window.hpp>

using namespace vernalo;
using namespace std::chrono_literals;

namespace {

void say(const std::string& line) {
  std::printf("consumer: %s\n", line.c_str());
  std::fflush(stdout);
}

// A controller of the host's own class (a subclass of the platform's view controller).
std::shared_ptr<platform::ViewController> controller(const std::string& className,
                                                     const std::string& title) {
  auto cls = platform::ClassRegistry::shared().define(
      className, platform::ClassRegistry::kViewController, {"com.example.shop"});
  auto made = platform::ViewController::make(cls);
  made->setTitle(title);
  return made;
}

// GET `url` through `session`; the status, or the error code as a negative number.
long fetch(platform::UrlSession& session, const std::string& url) {
  std::promise<long> answered;
  session.send(platform::UrlRequest(*platform::Url::parse(url)),
               [&answered](platform::DataTaskOutcome outcome) {
                 answered.set_value(outcome ? outcome->response.statusCode()
                                            : static_cast<long>(outcome.error().code));
               });
  return answered.get_future().get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <https base URL> <app folder> <CA PEM file> <shop URL>\n",
                 argv[0]);
    return 2;
  }
  const std::string baseUrl = argv[1];
  const std::filesystem::path folder = argv[2];
  const std::string shopUrl = argv[4];
  std::ifstream caFile(argv[3]);
  const std::string caPem((std::istreambuf_iterator<char>(caFile)),
                          std::istreambuf_iterator<char>());

  VernaloHost::setSandboxRoot(folder.string());
  VernaloHost::setFrameworkInfo({{"Vernalo Platform Access Key", "platform-key"},
                                 {"Vernalo Platform API Base URL", baseUrl}});
  VernaloHost::startMainThread();

  // Before the anchor: the private CA is no system anchor, and the refusal is a certificate error.
  say("without the anchor " + std::to_string(fetch(*platform::UrlSession::make(), shopUrl)));
  if (!platform::UrlSessionConfiguration::addSystemTrustAnchor(caPem)) {
    say("the CA file holds no certificate");
    return 1;
  }
  say("anchor added");

  // The user granted location access (what the platform would observe).
  platform::LocationManager::setAuthorizationStatus(
      platform::LocationAuthorizationStatus::authorizedAlways);

  std::promise<SdkStartState> started;
  VernaloHost::onMainThread([&started] {
    Vernalo::shared().start(std::nullopt, std::nullopt,
                            [&started](SdkStartState state) { started.set_value(state); });
  });
  const SdkStartState state = started.get_future().get();
  say(std::string("start ") + (state == SdkStartState::success ? "Success" : "Failure"));
  if (state != SdkStartState::success) return 1;

  // The host's screens: catalogue, then a product pushed over it.
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::NavigationController> navigation;
  std::promise<void> shown;
  VernaloHost::onMainThread([&] {
    window = platform::Window::make();
    navigation =
        platform::NavigationController::make(controller("CatalogueViewController", "Catalogue"));
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    navigation->pushViewController(controller("ProductViewController", "Product"), false);
    shown.set_value();
  });
  shown.get_future().wait();
  say("screens shown");

  // Content without a view of its own to mark: wrapped, it stands where it stood, with a marker
  // over it that recordings mask.
  std::promise<bool> wrapped;
  VernaloHost::onMainThread([&] {
    const platform::Rect frame{{20, 200}, {200, 30}};
    auto name = platform::View::make(frame);
    auto screen = navigation->topViewController()->view();
    screen->addSubview(name);
    auto container = screenRecordingMask(name);
    int markers = 0;
    for (const auto& view : container->subviews()) markers += view->screenRecordingMask() ? 1 : 0;
    wrapped.set_value(markers == 1 && name->superview() == container &&
                      container->superview() == screen && container->frame() == frame &&
                      !name->screenRecordingMask());
  });
  say(wrapped.get_future().get() ? "content wrapped for masking" : "content not wrapped");

  // The host's own request through the platform's URL session.
  say("products " + std::to_string(fetch(*platform::UrlSession::make(), shopUrl)));

  // A fix and a visit, as the platform would observe them.
  const auto now = std::chrono::system_clock::now();
  platform::LocationFix fix;
  fix.coordinate = {52.5200, 13.4050};
  fix.horizontalAccuracy = 20;
  fix.verticalAccuracy = 5;
  fix.timestamp = now;
  platform::LocationManager::deliverLocations({fix});
  platform::Visit visit;
  visit.coordinate = {52.5200, 13.4050};
  visit.horizontalAccuracy = 30;
  visit.arrivalDate = std::chrono::time_point_cast<std::chrono::milliseconds>(now - 20min);
  visit.departureDate = std::chrono::time_point_cast<std::chrono::milliseconds>(now);
  platform::LocationManager::deliverVisit(visit);
  say("location fed");

  // Uploads until the test has seen everything (at most a minute).
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(folder / "stop") && std::chrono::steady_clock::now() < giveUp) {
    Vernalo::shared().flushBatchRequests();
    std::this_thread::sleep_for(1s);
  }

  std::promise<void> stopped;
  Vernalo::shared().stop([&stopped] { stopped.set_value(); });
  stopped.get_future().wait();
  VernaloHost::onMainThread([&] {
    window.reset();
    navigation.reset();
  });
  say("stopped");
  VernaloHost::stopMainLoop();
  return 0;
}

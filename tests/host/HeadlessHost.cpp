// A headless host, built the way a host builds one (include/vernalo/ and libVernaloSDK.so, nothing
// else): it uses the SDK and the platform without the UI layer (the main thread, the SDK's first
// use and an event, a request through the platform's URL session) and then reads /proc/self/maps:
// none of the drawing stack may be mapped. It then draws one bitmap and encodes it, and the drawing
// stack must be mapped after all (the check sees what it looks for). Likewise curl: none of its
// libraries is mapped until the first request (the SDK's first use and a session made without a
// request included), and they are once a request was made. And the libraries the SDK loads on
// first use (ICU, libcrypto, libplist, the unwinder) are none of them mapped at start; ICU is once
// a date was formatted. Exits non-zero, one line per problem.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <vernalo/APIError.hpp>
#include <vernalo/Vernalo.hpp>
#include <vernalo/VernaloHost.hpp>
#include <vernalo/platform/foundation/DateFormatter.hpp>
#include <vernalo/platform/net/UrlSession.hpp>
#include <vernalo/platform/ui/graphics/BitmapContext.hpp>

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "headless host: %s\n", what.c_str());
  ++failures;
}

// The drawing stack and what it brings with it.
constexpr const char* kDrawingLibraries[] = {
    "libcairo", "libpango",     "libpixman", "libglib-2.0",   "libgobject-2.0", "libX11",
    "libxcb",   "libturbojpeg", "libjpeg",   "libfontconfig", "libfreetype",    "libharfbuzz",
};

// curl and the libraries it brings (the TLS library included: nothing else of the SDK needs it).
constexpr const char* kNetworkLibraries[] = {
    "libcurl", "libnghttp2", "libssh2", "librtmp", "libldap", "liblber", "libgssapi_krb5", "libssl",
};

// The libraries loaded on first use: ICU (with its data), OpenSSL's libcrypto, libplist and the
// unwinder.
constexpr const char* kLazyLibraries[] = {
    "libicuuc", "libicui18n", "libicudata", "libcrypto", "libplist", "libunwind",
};

// The mapped files of this process whose names start with one of `libraries`, one per file.
template <std::size_t N>
std::vector<std::string> mappedLibraries(const char* const (&libraries)[N]) {
  std::vector<std::string> found;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const std::string file = std::filesystem::path(path).filename().string();
    for (const char* library : libraries) {
      if (file.rfind(library, 0) == 0 && (found.empty() || found.back() != path)) {
        found.push_back(path);
      }
    }
  }
  return found;
}

std::vector<std::string> mappedDrawingLibraries() { return mappedLibraries(kDrawingLibraries); }
std::vector<std::string> mappedNetworkLibraries() { return mappedLibraries(kNetworkLibraries); }
std::vector<std::string> mappedLazyLibraries() { return mappedLibraries(kLazyLibraries); }

// Whether one of `mapped` is the library `name` (a file name prefix).
bool includes(const std::vector<std::string>& mapped, const char* name) {
  for (const auto& path : mapped) {
    if (std::filesystem::path(path).filename().string().rfind(name, 0) == 0) return true;
  }
  return false;
}

void checkNoNetworkLibrary(const std::string& when) {
  for (const auto& path : mappedNetworkLibraries()) check(false, "maps " + path + " " + when);
}

}  // namespace

int main() {
  using namespace vernalo;
  checkNoNetworkLibrary("at start");
  for (const auto& path : mappedLazyLibraries()) check(false, "maps " + path + " at start");
  const auto root =
      std::filesystem::temp_directory_path() / ("vernalo-headless-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  VernaloHost::setSandboxRoot(root.string());
  VernaloHost::setFrameworkInfo({{"Vernalo Platform Access Key", "app-key"},
                                 {"Vernalo Platform API Base URL", "http://127.0.0.1:9"}});
  VernaloHost::startMainThread();

  // The SDK's first use, and an event before any start: refused (-4) through its callback.
  std::promise<std::optional<APIError>> refused;
  VernaloHost::onMainThread([&refused] {
    Vernalo::shared().logEvent("headless", {}, [&refused](const std::optional<APIError>& error) {
      refused.set_value(error);
    });
  });
  const auto refusal = refused.get_future().get();
  check(refusal.has_value(), "an event before the start was not refused");
  checkNoNetworkLibrary("after the SDK's first use");

  // A request of the host's own through the platform: nothing listens on port 9. The session's
  // making is no request yet.
  std::promise<bool> failed;
  auto session = platform::UrlSession::make();
  checkNoNetworkLibrary("with a session that made no request");
  session->send(platform::UrlRequest(*platform::Url::parse("http://127.0.0.1:9/")),
                [&failed](platform::DataTaskOutcome outcome) { failed.set_value(!outcome); });
  check(failed.get_future().get(), "a request to a closed port did not fail");
  const auto network = mappedNetworkLibraries();
  for (const char* needed : {"libcurl", "libssl"}) {
    check(includes(network, needed), std::string(needed) + " is not mapped after a request");
  }
  check(includes(mappedLazyLibraries(), "libcrypto"), "libcrypto is not mapped after a request");

  for (const auto& path : mappedDrawingLibraries()) {
    check(false, "maps " + path + " without drawing");
  }

  // A date formatted loads ICU (the check sees what it looks for).
  const platform::DateFormatter formatter("yyyy-MM-dd", platform::Locale("en_US_POSIX"),
                                          platform::TimeZone("UTC"));
  check(formatter.string(platform::Date{}) == "1970-01-01", "no date from the formatter");
  const auto icu = mappedLazyLibraries();
  for (const char* needed : {"libicuuc", "libicui18n"}) {
    check(includes(icu, needed), std::string(needed) + " is not mapped after formatting a date");
  }

  // Drawing loads the drawing stack.
  auto bitmap = platform::BitmapContext::create(8, 8, 1);
  check(bitmap.has_value(), "no bitmap: " + (bitmap ? std::string() : bitmap.error()));
  if (bitmap) {
    auto png = (*bitmap)->pngData();
    check(png.has_value() && !png->empty(), "no PNG from the bitmap");
    auto jpeg = (*bitmap)->jpegData(80);
    check(jpeg.has_value() && !jpeg->empty(), "no JPEG from the bitmap");
  }
  const auto drawn = mappedDrawingLibraries();
  for (const char* needed : {"libcairo", "libpango", "libturbojpeg"}) {
    check(includes(drawn, needed), std::string(needed) + " is not mapped after drawing");
  }

  VernaloHost::stopMainLoop();
  std::filesystem::remove_all(root);
  if (failures == 0) {
    std::printf(
        "headless host: no network library until the first request, no drawing library "
        "until the first drawing, no ICU, libcrypto, libplist or unwinder at start\n");
  }
  return failures == 0 ? 0 : 1;
}

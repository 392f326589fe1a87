// A host app that sets a locale of its own, built as a host builds one (include/vernalo/ and
// libVernaloSDK.so):
//
//   vernalo-locale-host <way> <when> <locale> <base URL> <app folder> <tag>
//
//   <way>    all      setlocale(LC_ALL, ""), the locale coming from the environment (LC_ALL, LANG)
//            numeric  setlocale(LC_NUMERIC, <locale>)
//            global   std::locale::global(std::locale(<locale>)), the C++ way
//            none     the C locale kept (the control)
//   <when>   before or after the SDK's start
//
// After the start it writes one health message with numbers, "ratio %.2f of %.1f items (<tag>)"
// with 3.14159 and 2.5, records an error (whose report carries the health messages), logs an
// event "locale_<tag>" with the numbers 3.14 and 2.5 and asks for an upload; then it waits until
// "<app folder>/delivered" exists (its test makes it once the collector holds the report and the
// event) and stops. It writes "host: the locale writes <text>" (printf's "%.2f" of 3.14 in the
// locale in force, so a run shows the locale took hold) and one line per failed step; exit
// status 0 unless a step failed.

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <future>
#include <locale>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <vernalo/VernaloSDK.hpp>

#include "HostSteps.hpp"

using namespace vernalo;
using namespace std::chrono_literals;

namespace {

// Bounds of the host's own waits: only a fault reaches them.
constexpr auto kWait = 60s;

void say(const std::string& text) {
  const std::string line = text + "\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

bool setLocale(const std::string& way, const std::string& name) {
  if (way == "all") return std::setlocale(LC_ALL, "") != nullptr;
  if (way == "numeric") return std::setlocale(LC_NUMERIC, name.c_str()) != nullptr;
  if (way == "global") {
    try {
      std::locale::global(std::locale(name));
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  return way == "none";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <way> <when> <locale> <base URL> <app folder> <tag>\n",
                 argv[0]);
    return 2;
  }
  const std::string way = argv[1];
  const std::string when = argv[2];
  const std::string name = argv[3];
  const std::string baseUrl = argv[4];
  const std::filesystem::path folder = argv[5];
  const std::string tag = argv[6];
  if (when == "before" && !setLocale(way, name)) {
    say("host: the locale did not take");
    return 1;
  }

  if (!host::startSdk(baseUrl, folder.string(), LogLevel::error)) {
    say("host: the start failed");
    std::_Exit(1);
  }
  if (when == "after" && !setLocale(way, name)) {
    say("host: the locale did not take");
    return 1;
  }
  char written[32];
  std::snprintf(written, sizeof written, "%.2f", 3.14);
  say(std::string("host: the locale writes ") + written);

  Vernalo& sdk = Vernalo::shared();
  sdk.logHealthMessageWithFormat("ratio %.2f of %.1f items (%s)", 3.14159, 2.5, tag);
  sdk.record(RecordedError{"LocaleError", "locale", 7, "numbers of " + tag});
  std::promise<std::optional<APIError>> answered;
  sdk.logEvent("locale_" + tag,
               {{"ratio", std::make_shared<DoubleValue>(3.14)},
                {"count", std::make_shared<DoubleValue>(2.5)}},
               [&answered](const std::optional<APIError>& error) { answered.set_value(error); });
  auto answer = answered.get_future();
  if (answer.wait_for(kWait) != std::future_status::ready || answer.get().has_value()) {
    say("host: the event was not taken");
    return 1;
  }
  // Flushed again while it waits: the health message and the error report go out on their own.
  const auto giveUp = std::chrono::steady_clock::now() + kWait;
  while (!std::filesystem::exists(folder / "delivered") &&
         std::chrono::steady_clock::now() < giveUp) {
    sdk.flushBatchRequests();
    std::this_thread::sleep_for(100ms);
  }
  if (!host::stopSdk()) {
    say("host: the stop did not complete");
    return 1;
  }
  return 0;
}

// A host app that runs under a file-size limit (RLIMIT_FSIZE, as `ulimit -f` or a service
// manager's LimitFSIZE= sets one), built as a host builds one (include/vernalo/ and
// libVernaloSDK.so):
//
//   vernalo-limit-host <base URL> <app folder> <report> <limit bytes> <large bytes>
//
// First thing it lowers its file-size limit to <limit bytes>, leaving SIGXFSZ at its default
// disposition (which ends the process), then starts the SDK and logs, waiting for each answer:
// five small events ("before_<k>"), one event "large" with a parameter of <large bytes> bytes, five
// small events ("after_<k>"). Then it stores default event parameters of <large bytes> bytes and,
// after them, one custom health value, both into the SDK's settings store. Once every event is
// answered it writes "answered", then waits until "<app folder>/delivered" exists (its test makes
// it once the collector holds every event taken) and stops.
//
// It writes its steps to <report>: "taken <event>" or "refused <event>: <error>" for each event,
// "store holds <key>" for each key of the settings store's file it looks for, "leftover <path>" for
// each hidden temporary file left in its app folder, "larger <path> <bytes>" for each file there
// larger than the limit, "sigxfsz <disposition>" at the start and at the end. Exit status 0 unless
// a step failed (the report says which); a SIGXFSZ that reached it ends it with that signal.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "HostSteps.hpp"

using namespace vernalo;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr int kSmallEvents = 5;

std::string disposition() {
  struct sigaction now {};
  if (::sigaction(SIGXFSZ, nullptr, &now) != 0) return "unknown";
  if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL) return "default";
  if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN) return "ignored";
  return "handled";
}

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Logs the events of `names` (the one named "large" with a parameter of `largeBytes` bytes) one
// at a time, each answered before the next.
bool logEach(const std::vector<std::string>& names, std::size_t largeBytes) {
  for (const auto& name : names) {
    auto answers = std::make_unique<host::EventAnswers>();
    ParameterMap parameters = {{"name", std::make_shared<StringValue>(name)}};
    if (name == "large") {
      parameters["blob"] = std::make_shared<StringValue>(std::string(largeBytes, 'x'));
    }
    answers->log(name, parameters);
    const auto answered = answers->waitForAll();
    if (!answered) return false;
    for (const auto& answer : *answered) {
      if (answer.error) {
        host::report("refused " + answer.name + ": " + answer.error->detail());
      } else {
        host::report("taken " + answer.name);
      }
    }
  }
  return true;
}

// Reports what the app folder holds that a refused write could have left: hidden temporary copies,
// and files larger than the limit.
void reportLeftovers(const fs::path& folder, std::uintmax_t limit) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string name = it->path().filename().string();
    const std::string relative = it->path().lexically_relative(folder).string();
    if (name.front() == '.' && name.ends_with(".tmp")) host::report("leftover " + relative);
    const auto size = it->file_size(error);
    if (!error && size > limit) host::report("larger " + relative + " " + std::to_string(size));
  }
}

int run(const std::string& baseUrl, const fs::path& folder, std::uintmax_t limit,
        std::size_t largeBytes) {
  struct rlimit fileSize {};
  if (::getrlimit(RLIMIT_FSIZE, &fileSize) != 0) return host::fail("getrlimit");
  fileSize.rlim_cur = limit;
  if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return host::fail("setrlimit");
  host::report("sigxfsz " + disposition());

  if (!host::startSdk(baseUrl, folder.string(), LogLevel::warning)) {
    return host::fail("the start failed");
  }
  std::vector<std::string> names;
  for (int k = 0; k < kSmallEvents; ++k) names.push_back("before_" + std::to_string(k));
  names.emplace_back("large");
  for (int k = 0; k < kSmallEvents; ++k) names.push_back("after_" + std::to_string(k));
  if (!logEach(names, largeBytes)) return host::fail("the events were not answered");

  // The settings store: the large map, then a small value that fits beside what the store held.
  Vernalo::shared().setDefaultEventParameters(
      {{"blob", std::make_shared<StringValue>(std::string(largeBytes, 'y'))}});
  Vernalo::shared().setCustomHealthValue("fits", "after_blob");
  const std::string store = contentOf(folder / "Documents" / "vernalo-storage.plist");
  for (const char* key : {"tremok_defaultEventParameters", "tremok_customCrashKeys"}) {
    if (store.find(key) != std::string::npos) host::report(std::string("store holds ") + key);
  }
  reportLeftovers(folder, limit);
  host::report("sigxfsz " + disposition());
  host::report("answered");

  host::flushAndAwaitDelivery(folder / "delivered");
  if (!host::stopSdk()) return host::fail("the stop did not complete");
  host::report("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <base URL> <app folder> <report> <limit> <large bytes>\n",
                 argv[0]);
    return 2;
  }
  if (!host::openReport(argv[3])) return 2;
  return run(argv[1], argv[2], std::strtoumax(argv[4], nullptr, 10),
             static_cast<std::size_t>(std::strtoull(argv[5], nullptr, 10)));
}

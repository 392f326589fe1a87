// A host app whose process hands the SDK unusual texts and folders (the environment it was given,
// its own name, its host name, its account), built as a host builds one (include/vernalo/ and
// libVernaloSDK.so):
//
//   vernalo-environment-host <base URL> <app folder> <report> <signal folder> <prefix>
//                            [--uid <uid>] [--hostname <hex bytes>]
//
// <app folder> "-" leaves the SDK's data in its default folder (no sandbox root set). First thing,
// with --hostname it enters a host-name namespace of its own and takes the given bytes as its host
// name, and with --uid it gives up root for <uid> (group, groups and user), both root-only. Then it
// starts the SDK and logs three events "<prefix>_<k>", waiting for each answer. Once every event
// is answered it writes "answered", then waits until "<signal folder>/delivered" exists (its test
// makes it once the collector holds every event taken) and stops.
//
// It writes its steps to <report> (opened before anything else): "taken <event>" or "refused
// <event>: <error>" for each event, "answered", "stopped". Exit status 0 unless a step failed
// (the report says which: "failed: <why>").

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HostSteps.hpp"

using namespace vernalo;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr int kEvents = 3;

std::optional<std::string> fromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const long value = std::strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return std::nullopt;
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

struct Options {
  std::optional<uid_t> uid;
  std::optional<std::string> hostName;
};

std::optional<Options> optionsOf(int argc, char** argv, int first) {
  Options options;
  for (int k = first; k < argc; k += 2) {
    if (k + 1 >= argc) return std::nullopt;
    const std::string name = argv[k];
    if (name == "--uid") {
      options.uid = static_cast<uid_t>(std::strtoul(argv[k + 1], nullptr, 10));
    } else if (name == "--hostname") {
      options.hostName = fromHex(argv[k + 1]);
      if (!options.hostName) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

int run(const std::string& baseUrl, const std::string& folder, const fs::path& signals,
        const std::string& prefix, const Options& options) {
  if (options.hostName) {
    if (::unshare(CLONE_NEWUTS) != 0) return host::fail("unshare");
    if (::sethostname(options.hostName->data(), options.hostName->size()) != 0) {
      return host::fail("sethostname");
    }
  }
  if (options.uid) {
    const gid_t group = static_cast<gid_t>(*options.uid);
    if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*options.uid) != 0) {
      return host::fail("setuid");
    }
  }
  if (!host::startSdk(baseUrl, folder == "-" ? std::string() : folder, LogLevel::warning)) {
    return host::fail("the start failed");
  }
  host::EventAnswers answers;
  for (int k = 0; k < kEvents; ++k) {
    const std::string name = prefix + "_" + std::to_string(k);
    answers.log(name, {{"step", std::make_shared<StringValue>(name)}});
  }
  const auto answered = answers.waitForAll();
  if (!answered) return host::fail("the events were not answered");
  for (const auto& answer : *answered) {
    host::report(answer.error ? "refused " + answer.name + ": " + answer.error->detail()
                              : "taken " + answer.name);
  }
  host::report("answered");

  host::flushAndAwaitDelivery(signals / "delivered");
  if (!host::stopSdk()) return host::fail("the stop did not complete");
  host::report("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = argc >= 6 ? optionsOf(argc, argv, 6) : std::nullopt;
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s <base URL> <app folder|-> <report> <signal folder> <prefix> "
                 "[--uid <uid>] [--hostname <hex>]\n",
                 argv[0]);
    return 2;
  }
  if (!host::openReport(argv[3], 0644)) return 2;
  return run(argv[1], argv[2], argv[4], argv[5], *options);
}

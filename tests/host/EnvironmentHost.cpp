// A host app whose process hands the SDK unusual texts and folders (the environment it was given,
// its own name, its host name, its account), built as a host builds one (include/vernalo/ and
// libVernaloSDK.so):
//
//   vernalo-environment-host <base URL> <app folder> <report> <signal folder> <prefix>
//                            [--uid <uid>] [--hostname <hex bytes>]
//                            [--home-ro <folder> | --home-rw <folder>] [--then <prefix>]
//
// <app folder> "-" leaves the SDK's data in its default folder (no sandbox root set). First thing,
// with --hostname it enters a host-name namespace of its own and takes the given bytes as its host
// name, with --home-ro or --home-rw it enters a mount namespace of its own in which <folder> stands
// in the place of the home the account database gives its user (read-only or writable), and with
// --uid it gives up root for <uid> (group, groups and user), all root-only. Then it starts the SDK
// and logs three events "<prefix>_<k>", waiting for each answer. With --then it next flushes them,
// writes "halfway" and waits until "<signal folder>/go-on" exists (its test acts on the app's
// folder meanwhile), restarts the SDK, changes the settings store (default event parameters, a
// health value) and logs three events "<then prefix>_<k>" likewise. Once every event is answered it
// writes "answered", then waits until "<signal folder>/delivered" exists (its test makes it once
// the collector holds every event taken) and stops.
//
// It writes its steps to <report> (opened before anything else): "taken <event>" or "refused
// <event>: <error>" for each event, "answered", "stopped". Exit status 0 unless a step failed
// (the report says which: "failed: <why>").

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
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
  std::optional<std::string> home;  // the folder standing in the account's home
  bool homeReadOnly = false;
  std::optional<std::string> thenPrefix;
};

std::optional<Options> optionsOf(int argc, char** argv, int first) {
  Options options;
  for (int k = first; k < argc; k += 2) {
    if (k + 1 >= argc) return std::nullopt;
    const std::string name = argv[k];
    if (name == "--uid") {
      options.uid = static_cast<uid_t>(std::strtoul(argv[k + 1], nullptr, 10));
    } else if (name == "--home-ro" || name == "--home-rw") {
      options.home = argv[k + 1];
      options.homeReadOnly = name == "--home-ro";
    } else if (name == "--then") {
      options.thenPrefix = argv[k + 1];
    } else if (name == "--hostname") {
      options.hostName = fromHex(argv[k + 1]);
      if (!options.hostName) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Puts `folder` in the place of the account database's home of this process's user, in a mount
// namespace of its own (nothing outside the process sees it); read-only when asked.
bool standInForHome(const std::string& folder, bool readOnly) {
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry == nullptr || entry->pw_dir == nullptr) return false;
  const std::string home = entry->pw_dir;
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount(folder.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  return !readOnly ||
         ::mount(nullptr, home.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Logs three events "<prefix>_<k>" and reports each answer; whether every one came.
bool logEvents(const std::string& prefix) {
  host::EventAnswers answers;
  for (int k = 0; k < kEvents; ++k) {
    const std::string name = prefix + "_" + std::to_string(k);
    answers.log(name, {{"step", std::make_shared<StringValue>(name)}});
  }
  const auto answered = answers.waitForAll();
  if (!answered) return false;
  for (const auto& answer : *answered) {
    host::report(answer.error ? "refused " + answer.name + ": " + answer.error->detail()
                              : "taken " + answer.name);
  }
  return true;
}

// Waits (bounded) until `signal` exists.
void awaitSignal(const fs::path& signal) {
  const auto giveUp = std::chrono::steady_clock::now() + host::kHostWait;
  while (!fs::exists(signal) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(20ms);
  }
}

int run(const std::string& baseUrl, const std::string& folder, const fs::path& signals,
        const std::string& prefix, const Options& options) {
  if (options.hostName) {
    if (::unshare(CLONE_NEWUTS) != 0) return host::fail("unshare");
    if (::sethostname(options.hostName->data(), options.hostName->size()) != 0) {
      return host::fail("sethostname");
    }
  }
  if (options.home && !standInForHome(*options.home, options.homeReadOnly)) {
    return host::fail("a home of its own");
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
  if (!logEvents(prefix)) return host::fail("the events were not answered");
  if (options.thenPrefix) {
    Vernalo::shared().flushBatchRequests();
    host::report("halfway");
    awaitSignal(signals / "go-on");
    Vernalo::shared().restart();
    Vernalo::shared().setDefaultEventParameters(
        {{"then", std::make_shared<StringValue>(*options.thenPrefix)}});
    Vernalo::shared().setCustomHealthValue("then", *options.thenPrefix);
    if (!logEvents(*options.thenPrefix)) return host::fail("the later events were not answered");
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

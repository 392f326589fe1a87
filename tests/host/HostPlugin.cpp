// A plug-in that uses the SDK: a shared object linked to libVernaloSDK.so, loaded with dlopen by
// tests/host/PluginHost.cpp (which links neither). Its one entry runs the SDK's whole life once:
//
//   int vernalo_plugin_run(const char* baseUrl, const char* appFolder, const char* prefix,
//                          int events);
//
// sets the app up, starts the SDK, logs `events` events ("<prefix>_event_<n>") and waits for their
// answers, flushes, waits until "<app folder>/delivered" exists (its test makes it once the
// collector holds every event), stops and waits for the stop, and ends the main loop. It writes
// one line per step on stdout and returns 0 when every step succeeded and every event was taken.
//
// The SDK may still hold (and destroy, on its own threads) the callbacks handed to it after the
// run returns, and their code is this plug-in's: the plug-in is linked with -z nodelete, so that
// its host's dlclose leaves it mapped, as the README advises a plug-in that hands the SDK code.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "HostSteps.hpp"

using namespace vernalo;

extern "C" __attribute__((visibility("default"))) int vernalo_plugin_run(const char* baseUrl,
                                                                         const char* appFolder,
                                                                         const char* prefix,
                                                                         int events) {
  if (!host::startSdk(baseUrl, appFolder, LogLevel::warning)) {
    host::say(STDOUT_FILENO, "plugin: the start failed");
    return 1;
  }
  host::say(STDOUT_FILENO, "plugin: started");
  // Kept for the process: the SDK may answer on its threads until the stop's completion.
  static auto* answers = new host::EventAnswers();
  for (int i = 0; i < events; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", i);
    answers->log(std::string(prefix) + "_event_" + number,
                 {{"index", std::make_shared<LongValue>(i)}});
  }
  const auto answered = answers->waitForAll();
  if (!answered) {
    host::say(STDOUT_FILENO, "plugin: the events were not answered");
    return 1;
  }
  int taken = 0;
  for (const auto& answer : *answered) taken += answer.error ? 0 : 1;
  host::say(STDOUT_FILENO, "plugin: " + std::to_string(taken) + " events taken");
  Vernalo::shared().flushBatchRequests();
  const auto delivered = std::filesystem::path(appFolder) / "delivered";
  const auto giveUp = std::chrono::steady_clock::now() + host::kHostWait;
  while (!std::filesystem::exists(delivered) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!host::stopSdk()) {
    host::say(STDOUT_FILENO, "plugin: the stop did not complete");
    return 1;
  }
  host::say(STDOUT_FILENO, "plugin: stopped");
  return taken == events ? 0 : 1;
}

// A plug-in that uses the SDK: a shared object linked to libVernaloSDK.so, loaded with dlopen by
// tests/host/PluginHost.cpp (which links neither). Its one entry runs the SDK's whole life once:
//
//   int vernalo_plugin_run(const char* baseUrl, const char* appFolder, int events);
//
// sets the app up, starts the SDK, logs `events` events ("plugin_event_<n>") and waits for their
// answers, flushes, stops and waits for the stop, and ends the main loop. It writes one line per
// step on stdout and returns 0 when every step succeeded and every event was taken.
//
// The SDK may still hold (and destroy, on its own threads) the callbacks handed to it after the
// run returns, and their code is this plug-in's: the plug-in is linked with -z nodelete, so that
// its host's dlclose leaves it mapped, as the README advises a plug-in that hands the SDK code.

#include <cstdio>
#include <memory>
#include <string>

#include "HostSteps.hpp"

using namespace vernalo;

extern "C" __attribute__((visibility("default"))) int vernalo_plugin_run(const char* baseUrl,
                                                                         const char* appFolder,
                                                                         int events) {
  if (!host::startSdk(baseUrl, appFolder, LogLevel::warning)) {
    host::say(STDOUT_FILENO, "plugin: the start failed");
    return 1;
  }
  host::say(STDOUT_FILENO, "plugin: started");
  // Kept for the process: the SDK may answer on its threads until the stop's completion.
  static auto* answers = new host::EventAnswers();
  for (int i = 0; i < events; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "plugin_event_%03d", i);
    answers->log(name, {{"index", std::make_shared<LongValue>(i)}});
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
  if (!host::stopSdk()) {
    host::say(STDOUT_FILENO, "plugin: the stop did not complete");
    return 1;
  }
  host::say(STDOUT_FILENO, "plugin: stopped");
  return taken == events ? 0 : 1;
}

/*
 * Keeps one process-wide slot for the installed sink and forwards events to it; an event logged
 * while none is installed is dropped.
 */
#include "monitors/screens/ScreenEventSink.hpp"

#include "core/threading/HookSlot.hpp"

namespace vernalo {
namespace {

HookSlot<ScreenEventSink::Sink>& slot() {
  // Never deleted, so it stays usable during static destruction.
  static auto* instance = new HookSlot<ScreenEventSink::Sink>();
  return *instance;
}

}  // namespace

void ScreenEventSink::install(Sink sink) { slot().install(std::move(sink)); }

void ScreenEventSink::log(const Event& event) {
  if (auto sink = slot().current()) (*sink)(event);
}

}  // namespace vernalo

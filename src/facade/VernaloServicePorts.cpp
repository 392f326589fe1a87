#include "facade/VernaloServicePorts.hpp"

#include <functional>

#include "core/threading/HookSlot.hpp"

namespace vernalo {
namespace {

// One slot per port; an empty slot answers with the port's do-nothing base.
template <class Port>
struct PortSlot {
  HookSlot<std::function<std::shared_ptr<Port>()>> slot;
  const std::shared_ptr<Port> fallback = std::make_shared<Port>();

  void install(std::shared_ptr<Port> port) {
    if (!port) return slot.uninstall();
    slot.install([port = std::move(port)] { return port; });
  }
  std::shared_ptr<Port> current() const {
    auto hook = slot.current();
    return hook ? (*hook)() : fallback;
  }
};

template <class Port>
PortSlot<Port>& slotOf() {
  static auto* instance = new PortSlot<Port>();
  return *instance;
}

}  // namespace

void VernaloServicePorts::install(std::shared_ptr<VernaloCrashPort> port) {
  slotOf<VernaloCrashPort>().install(std::move(port));
}
void VernaloServicePorts::install(std::shared_ptr<VernaloLocationPort> port) {
  slotOf<VernaloLocationPort>().install(std::move(port));
}
void VernaloServicePorts::install(std::shared_ptr<VernaloRecordingPort> port) {
  slotOf<VernaloRecordingPort>().install(std::move(port));
}
void VernaloServicePorts::install(std::shared_ptr<VernaloScreenTimingPort> port) {
  slotOf<VernaloScreenTimingPort>().install(std::move(port));
}
void VernaloServicePorts::install(std::shared_ptr<VernaloNetworkPerformancePort> port) {
  slotOf<VernaloNetworkPerformancePort>().install(std::move(port));
}

std::shared_ptr<VernaloCrashPort> VernaloServicePorts::crash() {
  return slotOf<VernaloCrashPort>().current();
}
std::shared_ptr<VernaloLocationPort> VernaloServicePorts::location() {
  return slotOf<VernaloLocationPort>().current();
}
std::shared_ptr<VernaloRecordingPort> VernaloServicePorts::recording() {
  return slotOf<VernaloRecordingPort>().current();
}
std::shared_ptr<VernaloScreenTimingPort> VernaloServicePorts::screenTiming() {
  return slotOf<VernaloScreenTimingPort>().current();
}
std::shared_ptr<VernaloNetworkPerformancePort> VernaloServicePorts::networkPerformance() {
  return slotOf<VernaloNetworkPerformancePort>().current();
}

}  // namespace vernalo

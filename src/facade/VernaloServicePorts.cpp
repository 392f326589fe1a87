/*
 * Replaces each null port with a new instance of its base class, whose methods have empty bodies,
 * and shares the others by pointer.
 */
#include "facade/VernaloServicePorts.hpp"

namespace vernalo {
namespace {

template <class Port>
std::shared_ptr<Port> orNothing(const std::shared_ptr<Port>& port) {
  return port ? port : std::make_shared<Port>();
}

}  // namespace

VernaloServicePorts VernaloServicePorts::filled() const {
  return VernaloServicePorts{orNothing(crash), orNothing(location), orNothing(recording),
                             orNothing(screenTiming), orNothing(networkPerformance)};
}

}  // namespace vernalo

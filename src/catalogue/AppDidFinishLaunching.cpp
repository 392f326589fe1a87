/*
 * Builds the finished-launching event from its wire name and an empty map.
 */
#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

VernaloEventUserEngagementAppDidFinishLaunching::VernaloEventUserEngagementAppDidFinishLaunching()
    : Event(std::string(kWireName), ParameterMap{}) {}

}  // namespace vernalo

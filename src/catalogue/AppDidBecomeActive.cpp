/*
 * Builds the became-active event from its wire name and no parameters.
 */
#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

VernaloEventUserEngagementAppDidBecomeActive::VernaloEventUserEngagementAppDidBecomeActive()
    : Event(std::string(kWireName), ParameterMap{}) {}

}  // namespace vernalo

/*
 * Builds the entering-foreground event from its wire name, with no parameters.
 */
#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

VernaloEventUserEngagementAppWillEnterForeground::VernaloEventUserEngagementAppWillEnterForeground()
    : Event(std::string(kWireName), ParameterMap{}) {}

}  // namespace vernalo

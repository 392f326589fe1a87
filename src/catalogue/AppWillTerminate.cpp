/*
 * Builds the terminating event from its wire name and no parameters.
 */
#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

VernaloEventUserEngagementAppWillTerminate::VernaloEventUserEngagementAppWillTerminate()
    : Event(std::string(kWireName), ParameterMap{}) {}

}  // namespace vernalo

/*
 * Builds the resigning-active event, whose parameter map is left empty.
 */
#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

VernaloEventUserEngagementAppWillResignActive::VernaloEventUserEngagementAppWillResignActive()
    : Event(std::string(kWireName), ParameterMap{}) {}

}  // namespace vernalo

/*
 * Builds the entered-background event, which has a wire name but no parameters.
 */
#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

VernaloEventUserEngagementAppDidEnterBackground::VernaloEventUserEngagementAppDidEnterBackground()
    : Event(std::string(kWireName), ParameterMap{}) {}

}  // namespace vernalo

/*
 * Builds the memory-warning event, made of a wire name and an empty map.
 */
#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

VernaloEventUserEngagementAppDidReceiveMemoryWarning::
    VernaloEventUserEngagementAppDidReceiveMemoryWarning()
    : Event(std::string(kWireName), ParameterMap{}) {}

}  // namespace vernalo

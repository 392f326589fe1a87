#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

VernaloEventUserEngagementAppDidReceiveMemoryWarning::
    VernaloEventUserEngagementAppDidReceiveMemoryWarning()
    : Event(std::string(kWireName), ParameterMap{}) {}

json::Decoded<VernaloEventUserEngagementAppDidReceiveMemoryWarning>
VernaloEventUserEngagementAppDidReceiveMemoryWarning::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventUserEngagementAppDidReceiveMemoryWarning>(
      json, kShortName,
      [](const catalogue::ParameterReader&, VernaloEventUserEngagementAppDidReceiveMemoryWarning&) {
      });
}

}  // namespace vernalo

#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

VernaloEventUserEngagementAppWillEnterForeground::VernaloEventUserEngagementAppWillEnterForeground()
    : Event(std::string(kWireName), ParameterMap{}) {}

json::Decoded<VernaloEventUserEngagementAppWillEnterForeground>
VernaloEventUserEngagementAppWillEnterForeground::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventUserEngagementAppWillEnterForeground>(
      json, kShortName,
      [](const catalogue::ParameterReader&, VernaloEventUserEngagementAppWillEnterForeground&) {});
}

}  // namespace vernalo

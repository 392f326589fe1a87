#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

VernaloEventUserEngagementAppDidBecomeActive::VernaloEventUserEngagementAppDidBecomeActive()
    : Event(std::string(kWireName), ParameterMap{}) {}

json::Decoded<VernaloEventUserEngagementAppDidBecomeActive>
VernaloEventUserEngagementAppDidBecomeActive::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventUserEngagementAppDidBecomeActive>(
      json, kShortName,
      [](const catalogue::ParameterReader&, VernaloEventUserEngagementAppDidBecomeActive&) {});
}

}  // namespace vernalo

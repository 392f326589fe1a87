#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

VernaloEventUserEngagementAppWillResignActive::VernaloEventUserEngagementAppWillResignActive()
    : Event(std::string(kWireName), ParameterMap{}) {}

json::Decoded<VernaloEventUserEngagementAppWillResignActive>
VernaloEventUserEngagementAppWillResignActive::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventUserEngagementAppWillResignActive>(
      json, kShortName,
      [](const catalogue::ParameterReader&, VernaloEventUserEngagementAppWillResignActive&) {});
}

}  // namespace vernalo

#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

VernaloEventUserEngagementAppWillTerminate::VernaloEventUserEngagementAppWillTerminate()
    : Event(std::string(kWireName), ParameterMap{}) {}

json::Decoded<VernaloEventUserEngagementAppWillTerminate>
VernaloEventUserEngagementAppWillTerminate::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventUserEngagementAppWillTerminate>(
      json, kShortName,
      [](const catalogue::ParameterReader&, VernaloEventUserEngagementAppWillTerminate&) {});
}

}  // namespace vernalo

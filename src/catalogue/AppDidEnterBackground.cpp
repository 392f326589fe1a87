#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

VernaloEventUserEngagementAppDidEnterBackground::VernaloEventUserEngagementAppDidEnterBackground()
    : Event(std::string(kWireName), ParameterMap{}) {}

json::Decoded<VernaloEventUserEngagementAppDidEnterBackground>
VernaloEventUserEngagementAppDidEnterBackground::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventUserEngagementAppDidEnterBackground>(
      json, kShortName,
      [](const catalogue::ParameterReader&, VernaloEventUserEngagementAppDidEnterBackground&) {});
}

}  // namespace vernalo

#include <vernalo/catalogue/AppLifecycle.hpp>

namespace vernalo {

VernaloEventUserEngagementAppDidFinishLaunching::VernaloEventUserEngagementAppDidFinishLaunching()
    : Event(std::string(kWireName), ParameterMap{}) {}

json::Decoded<VernaloEventUserEngagementAppDidFinishLaunching>
VernaloEventUserEngagementAppDidFinishLaunching::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventUserEngagementAppDidFinishLaunching>(
      json, kShortName,
      [](const catalogue::ParameterReader&, VernaloEventUserEngagementAppDidFinishLaunching&) {});
}

}  // namespace vernalo

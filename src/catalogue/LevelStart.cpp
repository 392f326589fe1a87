#include <vernalo/catalogue/GamingProgress.hpp>

namespace vernalo {

VernaloEventGamingLevelStart::VernaloEventGamingLevelStart(std::string levelName,
                                                           const ParameterMap& parameters)
    : Event(std::string(kWireName),
            std::move(catalogue::ParameterBuilder(parameters).string("level_name", levelName))
                .take()),
      levelName_(std::move(levelName)) {}

json::Decoded<VernaloEventGamingLevelStart> VernaloEventGamingLevelStart::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventGamingLevelStart>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventGamingLevelStart& event) {
        event.levelName_ = reader.string("level_name");
      });
}

}  // namespace vernalo

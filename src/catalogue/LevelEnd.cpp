#include <vernalo/catalogue/GamingProgress.hpp>

namespace vernalo {

VernaloEventGamingLevelEnd::VernaloEventGamingLevelEnd(std::string levelName, std::string success,
                                                       const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("level_name", levelName)
                                                  .string("success", success))
                                        .take()),
      levelName_(std::move(levelName)),
      success_(std::move(success)) {}

json::Decoded<VernaloEventGamingLevelEnd> VernaloEventGamingLevelEnd::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventGamingLevelEnd>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventGamingLevelEnd& event) {
        event.levelName_ = reader.string("level_name");
        event.success_ = reader.string("success");
      });
}

}  // namespace vernalo

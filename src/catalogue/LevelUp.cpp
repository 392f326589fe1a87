#include <vernalo/catalogue/GamingProgress.hpp>

namespace vernalo {

VernaloEventGamingLevelUp::VernaloEventGamingLevelUp(std::int64_t level,
                                                     std::optional<std::string> character,
                                                     const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .integer("level", level)
                                                  .optionalString("character", character))
                                        .take()),
      level_(level),
      character_(std::move(character)) {}

json::Decoded<VernaloEventGamingLevelUp> VernaloEventGamingLevelUp::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventGamingLevelUp>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventGamingLevelUp& event) {
        event.level_ = reader.integer("level");
        event.character_ = reader.optionalString("character");
      });
}

}  // namespace vernalo

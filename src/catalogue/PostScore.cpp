#include <vernalo/catalogue/GamingProgress.hpp>

namespace vernalo {

VernaloEventGamingPostScore::VernaloEventGamingPostScore(std::int64_t score,
                                                         std::optional<std::int64_t> level,
                                                         std::optional<std::string> character,
                                                         const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .integer("score", score)
                                                  .optionalInteger("level", level)
                                                  .optionalString("character", character))
                                        .take()),
      score_(score),
      level_(level),
      character_(std::move(character)) {}

json::Decoded<VernaloEventGamingPostScore> VernaloEventGamingPostScore::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventGamingPostScore>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventGamingPostScore& event) {
        event.score_ = reader.integer("score");
        event.level_ = reader.optionalInteger("level");
        event.character_ = reader.optionalString("character");
      });
}

}  // namespace vernalo

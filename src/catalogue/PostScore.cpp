/*
 * Carries a whole-number score with an optional level and character, each mirrored between the
 * event's parameters and a member. One constructor writes the parameters from its arguments; the
 * decoding one goes the other way and fills the members from the parameters.
 */
#include <vernalo/catalogue/GamingProgress.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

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

VernaloEventGamingPostScore::VernaloEventGamingPostScore(catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  score_ = reader.integer("score");
  // Level and character use the optional readers because the public constructor accepts
  // std::nullopt for both.
  level_ = reader.optionalInteger("level");
  character_ = reader.optionalString("character");
}

}  // namespace vernalo

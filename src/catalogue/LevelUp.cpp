/*
 * Builds the level-up event from a level number and an optional character, or restores them from a
 * decoded Event.
 */
#include <vernalo/catalogue/GamingProgress.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// level goes through integer rather than number, the call that other events use for doubles.
VernaloEventGamingLevelUp::VernaloEventGamingLevelUp(std::int64_t level,
                                                     std::optional<std::string> character,
                                                     const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .integer("level", level)
                                                  .optionalString("character", character))
                                        .take()),
      level_(level),
      character_(std::move(character)) {}

VernaloEventGamingLevelUp::VernaloEventGamingLevelUp(catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  // The 64-bit level has to be read with integer, the counterpart of the builder call.
  level_ = reader.integer("level");
  character_ = reader.optionalString("character");
}

}  // namespace vernalo

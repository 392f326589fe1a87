/*
 * Wraps a level name in a level-start event, and takes it back out of a decoded one.
 */
#include <vernalo/catalogue/GamingProgress.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// The builder reads levelName during base initialisation, before the move that hands it to the
// field.
VernaloEventGamingLevelStart::VernaloEventGamingLevelStart(std::string levelName,
                                                           const ParameterMap& parameters)
    : Event(std::string(kWireName),
            std::move(catalogue::ParameterBuilder(parameters).string("level_name", levelName))
                .take()),
      levelName_(std::move(levelName)) {}

VernaloEventGamingLevelStart::VernaloEventGamingLevelStart(catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  levelName_ = reader.string("level_name");
}

}  // namespace vernalo

/*
 * Builds the level-end event from a level name and an outcome, or restores both from a decoded
 * Event.
 */
#include <vernalo/catalogue/GamingProgress.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// success is text rather than a bool and is passed on as given. Both strings reach the builder
// before they are moved.
VernaloEventGamingLevelEnd::VernaloEventGamingLevelEnd(std::string levelName, std::string success,
                                                       const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("level_name", levelName)
                                                  .string("success", success))
                                        .take()),
      levelName_(std::move(levelName)),
      success_(std::move(success)) {}

VernaloEventGamingLevelEnd::VernaloEventGamingLevelEnd(catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  levelName_ = reader.string("level_name");
  // Read as a string to match the builder.
  success_ = reader.string("success");
}

}  // namespace vernalo

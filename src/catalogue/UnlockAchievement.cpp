/*
 * Carries a required id and achievement name, written to the event parameters on construction and
 * read back from them on decoding.
 */
#include <vernalo/catalogue/GamingProgress.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

VernaloEventGamingUnlockAchievement::VernaloEventGamingUnlockAchievement(
    std::string id, std::string achievementName, const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("id", id)
                                                  .string("achievement_name", achievementName))
                                        .take()),
      id_(std::move(id)),
      achievementName_(std::move(achievementName)) {}

// Both members get their decoded values in the body, since those come from the base's parameters,
// which are available only once the base is built.
VernaloEventGamingUnlockAchievement::VernaloEventGamingUnlockAchievement(catalogue::DecodeKey,
                                                                         Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  id_ = reader.string("id");
  achievementName_ = reader.string("achievement_name");
}

}  // namespace vernalo

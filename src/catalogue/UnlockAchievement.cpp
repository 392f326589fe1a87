#include <vernalo/catalogue/GamingProgress.hpp>

namespace vernalo {

VernaloEventGamingUnlockAchievement::VernaloEventGamingUnlockAchievement(
    std::string id, std::string achievementName, const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("id", id)
                                                  .string("achievement_name", achievementName))
                                        .take()),
      id_(std::move(id)),
      achievementName_(std::move(achievementName)) {}

json::Decoded<VernaloEventGamingUnlockAchievement> VernaloEventGamingUnlockAchievement::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventGamingUnlockAchievement>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventGamingUnlockAchievement& event) {
        event.id_ = reader.string("id");
        event.achievementName_ = reader.string("achievement_name");
      });
}

}  // namespace vernalo

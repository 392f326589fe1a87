/*
 * Carries a tutorial name as an event parameter and a member, and decodes itself from JSON through
 * catalogue::decode.
 */
#include <vernalo/catalogue/UserEngagement.hpp>

namespace vernalo {

VernaloEventUserEngagementTutorialComplete::VernaloEventUserEngagementTutorialComplete(
    std::string tutorialName, const ParameterMap& parameters)
    : Event(std::string(kWireName),
            std::move(catalogue::ParameterBuilder(parameters).string("tutorial_name", tutorialName))
                .take()),
      tutorialName_(std::move(tutorialName)) {}

json::Decoded<VernaloEventUserEngagementTutorialComplete>
VernaloEventUserEngagementTutorialComplete::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventUserEngagementTutorialComplete>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader,
         VernaloEventUserEngagementTutorialComplete& event) {
        // decode hands over a reader and an event, and this callback fills the typed member; the
        // key must match the constructor's.
        event.tutorialName_ = reader.string("tutorial_name");
      });
}

}  // namespace vernalo

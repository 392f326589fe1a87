#include <vernalo/catalogue/UserEngagement.hpp>

namespace vernalo {

VernaloEventUserEngagementTutorialBegin::VernaloEventUserEngagementTutorialBegin(
    std::string tutorialName, const ParameterMap& parameters)
    : Event(std::string(kWireName),
            std::move(catalogue::ParameterBuilder(parameters).string("tutorial_name", tutorialName))
                .take()),
      tutorialName_(std::move(tutorialName)) {}

json::Decoded<VernaloEventUserEngagementTutorialBegin>
VernaloEventUserEngagementTutorialBegin::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventUserEngagementTutorialBegin>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventUserEngagementTutorialBegin& event) {
        event.tutorialName_ = reader.string("tutorial_name");
      });
}

}  // namespace vernalo

/*
 * Carries one tutorial name, as the parameter "tutorial_name" and as a member.
 */
#include <vernalo/catalogue/UserEngagement.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// The name is moved into its member only after the base, and with it the parameter map, has been
// built from it.
VernaloEventUserEngagementTutorialBegin::VernaloEventUserEngagementTutorialBegin(
    std::string tutorialName, const ParameterMap& parameters)
    : Event(std::string(kWireName),
            std::move(catalogue::ParameterBuilder(parameters).string("tutorial_name", tutorialName))
                .take()),
      tutorialName_(std::move(tutorialName)) {}

VernaloEventUserEngagementTutorialBegin::VernaloEventUserEngagementTutorialBegin(
    catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  tutorialName_ = reader.string("tutorial_name");
}

}  // namespace vernalo

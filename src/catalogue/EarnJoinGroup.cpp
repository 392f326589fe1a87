/*
 * Builds the join-group event from an id and a group name, or recovers both from a decoded Event.
 */
#include <vernalo/catalogue/GamingCurrency.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// Both strings are written to the map before being moved; std::move turns the finished chain into
// an rvalue for the take() call.
VernaloEventGamingEarnJoinGroup::VernaloEventGamingEarnJoinGroup(std::string id,
                                                                 std::string groupName,
                                                                 const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("id", id)
                                                  .string("group_name", groupName))
                                        .take()),
      id_(std::move(id)),
      groupName_(std::move(groupName)) {}

VernaloEventGamingEarnJoinGroup::VernaloEventGamingEarnJoinGroup(catalogue::DecodeKey,
                                                                 Event&& decoded)
    : Event(std::move(decoded)) {
  // Reads from the base, which now holds the decoded content.
  const catalogue::ParameterReader reader(parameters(), kShortName);
  id_ = reader.string("id");
  groupName_ = reader.string("group_name");
}

}  // namespace vernalo

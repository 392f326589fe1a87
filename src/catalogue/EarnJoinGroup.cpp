#include <vernalo/catalogue/GamingCurrency.hpp>

namespace vernalo {

VernaloEventGamingEarnJoinGroup::VernaloEventGamingEarnJoinGroup(std::string id,
                                                                 std::string groupName,
                                                                 const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("id", id)
                                                  .string("group_name", groupName))
                                        .take()),
      id_(std::move(id)),
      groupName_(std::move(groupName)) {}

json::Decoded<VernaloEventGamingEarnJoinGroup> VernaloEventGamingEarnJoinGroup::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventGamingEarnJoinGroup>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventGamingEarnJoinGroup& event) {
        event.id_ = reader.string("id");
        event.groupName_ = reader.string("group_name");
      });
}

}  // namespace vernalo

/*
 * Carries a required id with an optional type and content name, held as event parameters and as
 * members. Building goes from arguments to parameters and decoding from parameters to members,
 * under the same three keys.
 */
#include <vernalo/catalogue/UserEngagement.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

VernaloEventUserEngagementSelectContent::VernaloEventUserEngagementSelectContent(
    std::string id, std::optional<std::string> type, std::optional<std::string> contentName,
    const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("id", id)
                                                  .optionalString("type", type)
                                                  .optionalString("content_name", contentName))
                                        .take()),
      id_(std::move(id)),
      type_(std::move(type)),
      contentName_(std::move(contentName)) {}

VernaloEventUserEngagementSelectContent::VernaloEventUserEngagementSelectContent(
    catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  // parameters() is usable here because the base was constructed from decoded before this body
  // runs; decoded itself has been moved from.
  const catalogue::ParameterReader reader(parameters(), kShortName);
  id_ = reader.string("id");
  type_ = reader.optionalString("type");
  contentName_ = reader.optionalString("content_name");
}

}  // namespace vernalo

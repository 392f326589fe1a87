#include <vernalo/catalogue/UserEngagement.hpp>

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

json::Decoded<VernaloEventUserEngagementSelectContent>
VernaloEventUserEngagementSelectContent::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventUserEngagementSelectContent>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventUserEngagementSelectContent& event) {
        event.id_ = reader.string("id");
        event.type_ = reader.optionalString("type");
        event.contentName_ = reader.optionalString("content_name");
      });
}

}  // namespace vernalo

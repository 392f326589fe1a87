#include <vernalo/catalogue/Advertising.hpp>

namespace vernalo {

VernaloEventAdvertisingCampaignImpression::VernaloEventAdvertisingCampaignImpression(
    std::string id, std::string campaignName, std::string source, std::optional<std::string> medium,
    std::optional<std::string> searchTerm, std::optional<std::string> content,
    std::optional<std::string> adNetworkClickId, std::optional<std::string> cp1,
    const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .string("id", id)
                                        .string("campaign_name", campaignName)
                                        .string("source", source)
                                        .optionalString("medium", medium)
                                        .optionalString("search_term", searchTerm)
                                        .optionalString("content", content)
                                        .optionalString("ad_network_click_id", adNetworkClickId)
                                        .optionalString("cp1", cp1)
                                        .take()),
      id_(std::move(id)),
      campaignName_(std::move(campaignName)),
      source_(std::move(source)),
      medium_(std::move(medium)),
      searchTerm_(std::move(searchTerm)),
      content_(std::move(content)),
      adNetworkClickId_(std::move(adNetworkClickId)),
      cp1_(std::move(cp1)) {}

json::Decoded<VernaloEventAdvertisingCampaignImpression>
VernaloEventAdvertisingCampaignImpression::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventAdvertisingCampaignImpression>(
      json, kShortName,
      [](const catalogue::ParameterReader& r, VernaloEventAdvertisingCampaignImpression& e) {
        e.id_ = r.string("id");
        e.campaignName_ = r.string("campaign_name");
        e.source_ = r.string("source");
        e.medium_ = r.optionalString("medium");
        e.searchTerm_ = r.optionalString("search_term");
        e.content_ = r.optionalString("content");
        e.adNetworkClickId_ = r.optionalString("ad_network_click_id");
        e.cp1_ = r.optionalString("cp1");
      });
}

}  // namespace vernalo

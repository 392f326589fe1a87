/*
 * Builds the campaign impression event out of three mandatory strings and five optional ones, and
 * restores the same eight fields from a decoded Event.
 */
#include <vernalo/catalogue/Advertising.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// The eight named arguments are strings or optional strings, so swapped arguments such as id and
// campaignName still compile; check the order at each call. The builder uses them before the
// moves, as the base is initialised ahead of the fields.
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

// The snake_case keys must equal those in the builder chain: adNetworkClickId_, for instance,
// travels as ad_network_click_id. A new field needs an entry in the chain, a move in the
// initialiser list and a read here.
VernaloEventAdvertisingCampaignImpression::VernaloEventAdvertisingCampaignImpression(
    catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader r(parameters(), kShortName);
  id_ = r.string("id");
  campaignName_ = r.string("campaign_name");
  source_ = r.string("source");
  medium_ = r.optionalString("medium");
  searchTerm_ = r.optionalString("search_term");
  content_ = r.optionalString("content");
  adNetworkClickId_ = r.optionalString("ad_network_click_id");
  cp1_ = r.optionalString("cp1");
}

}  // namespace vernalo

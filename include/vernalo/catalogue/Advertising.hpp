#pragma once
// Advertising events: an ad shown to the user and an impression attributed to a campaign.
//
// Every class follows vernalo/catalogue/CatalogueEvent.hpp: the initializer turns the typed values
// and the caller's custom parameters into `parameters` once; setters change the property only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vernalo/Event.hpp>
#include <vernalo/Export.hpp>
#include <vernalo/VernaloItem.hpp>
#include <vernalo/catalogue/CatalogueEvent.hpp>

namespace vernalo {

// Wire name "ad_impression". Keys: "platform", "format", "source", "unit_name".
class VERNALO_EXPORT VernaloEventAdvertisingAdImpression final : public Event {
 public:
  static constexpr std::string_view kWireName = "ad_impression";
  static constexpr std::string_view kShortName = "AdImpression";

  VernaloEventAdvertisingAdImpression(std::string platform, std::string format, std::string source,
                                      std::optional<std::string> unitName,
                                      const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventAdvertisingAdImpression(catalogue::DecodeKey, Event&& decoded);

  const std::string& platform() const noexcept { return platform_; }
  void setPlatform(std::string value) { platform_ = std::move(value); }
  const std::string& format() const noexcept { return format_; }
  void setFormat(std::string value) { format_ = std::move(value); }
  const std::string& source() const noexcept { return source_; }
  void setSource(std::string value) { source_ = std::move(value); }
  const std::optional<std::string>& unitName() const noexcept { return unitName_; }
  void setUnitName(std::optional<std::string> value) { unitName_ = std::move(value); }

 private:
  std::string platform_;
  std::string format_;
  std::string source_;
  std::optional<std::string> unitName_;
};

// Wire name "campaign_impression". Keys: "id", "campaign_name", "source", "medium", "search_term",
// "content", "ad_network_click_id", "cp1".
class VERNALO_EXPORT VernaloEventAdvertisingCampaignImpression final : public Event {
 public:
  static constexpr std::string_view kWireName = "campaign_impression";
  static constexpr std::string_view kShortName = "CampaignImpression";

  VernaloEventAdvertisingCampaignImpression(std::string id, std::string campaignName,
                                            std::string source, std::optional<std::string> medium,
                                            std::optional<std::string> searchTerm,
                                            std::optional<std::string> content,
                                            std::optional<std::string> adNetworkClickId,
                                            std::optional<std::string> cp1,
                                            const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventAdvertisingCampaignImpression(catalogue::DecodeKey, Event&& decoded);

  const std::string& id() const noexcept { return id_; }
  void setId(std::string value) { id_ = std::move(value); }
  const std::string& campaignName() const noexcept { return campaignName_; }
  void setCampaignName(std::string value) { campaignName_ = std::move(value); }
  const std::string& source() const noexcept { return source_; }
  void setSource(std::string value) { source_ = std::move(value); }
  const std::optional<std::string>& medium() const noexcept { return medium_; }
  void setMedium(std::optional<std::string> value) { medium_ = std::move(value); }
  const std::optional<std::string>& searchTerm() const noexcept { return searchTerm_; }
  void setSearchTerm(std::optional<std::string> value) { searchTerm_ = std::move(value); }
  const std::optional<std::string>& content() const noexcept { return content_; }
  void setContent(std::optional<std::string> value) { content_ = std::move(value); }
  const std::optional<std::string>& adNetworkClickId() const noexcept { return adNetworkClickId_; }
  void setAdNetworkClickId(std::optional<std::string> value) {
    adNetworkClickId_ = std::move(value);
  }
  const std::optional<std::string>& cp1() const noexcept { return cp1_; }
  void setCp1(std::optional<std::string> value) { cp1_ = std::move(value); }

 private:
  std::string id_;
  std::string campaignName_;
  std::string source_;
  std::optional<std::string> medium_;
  std::optional<std::string> searchTerm_;
  std::optional<std::string> content_;
  std::optional<std::string> adNetworkClickId_;
  std::optional<std::string> cp1_;
};

}  // namespace vernalo

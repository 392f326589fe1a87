#pragma once
// Search and promotion events: search, search results, promotion views and selections.
// Each class turns its typed values and the caller's custom parameters into its wire name and
// parameter list once, at construction (vernalo/catalogue/CatalogueEvent.hpp); the facade logs the
// name behind the prefix "tremok_".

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

// The user searched for a term. Wire name "search".
class VERNALO_EXPORT VernaloEventSearchPromotionViewSearch final : public Event {
 public:
  static constexpr std::string_view kWireName = "search";
  static constexpr std::string_view kShortName = "ViewSearch";

  // Sends "term" always. A typed entry replaces the caller's entry of its key; a key
  // not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventSearchPromotionViewSearch(std::string term, const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventSearchPromotionViewSearch(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& term() const noexcept { return term_; }
  void setTerm(std::string term) { term_ = std::move(term); }

 private:
  std::string term_;
};

// Search results were shown for a term. Wire name "view_search_results".
class VERNALO_EXPORT VernaloEventSearchPromotionViewSearchResults final : public Event {
 public:
  static constexpr std::string_view kWireName = "view_search_results";
  static constexpr std::string_view kShortName = "ViewSearchResults";

  // Sends "term" always. A typed entry replaces the caller's entry of its key; a key
  // not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventSearchPromotionViewSearchResults(std::string term, const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventSearchPromotionViewSearchResults(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& term() const noexcept { return term_; }
  void setTerm(std::string term) { term_ = std::move(term); }

 private:
  std::string term_;
};

// The user selected a promotion. Wire name "select_promotion".
class VERNALO_EXPORT VernaloEventSearchPromotionSelectPromotion final : public Event {
 public:
  static constexpr std::string_view kWireName = "select_promotion";
  static constexpr std::string_view kShortName = "SelectPromotion";

  // Sends "id" and "promotion_name" always; "creative_name" and "creative_slot" when present and
  // not empty. A typed entry replaces the caller's entry of its key; a key not sent leaves the
  // caller's entry in place. Every argument is stored as given.
  VernaloEventSearchPromotionSelectPromotion(std::string id, std::string promotionName,
                                             std::optional<std::string> creativeName,
                                             std::optional<std::string> creativeSlot,
                                             const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventSearchPromotionSelectPromotion(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& id() const noexcept { return id_; }
  void setId(std::string id) { id_ = std::move(id); }
  const std::string& promotionName() const noexcept { return promotionName_; }
  void setPromotionName(std::string promotionName) { promotionName_ = std::move(promotionName); }
  const std::optional<std::string>& creativeName() const noexcept { return creativeName_; }
  void setCreativeName(std::optional<std::string> creativeName) {
    creativeName_ = std::move(creativeName);
  }
  const std::optional<std::string>& creativeSlot() const noexcept { return creativeSlot_; }
  void setCreativeSlot(std::optional<std::string> creativeSlot) {
    creativeSlot_ = std::move(creativeSlot);
  }

 private:
  std::string id_;
  std::string promotionName_;
  std::optional<std::string> creativeName_;
  std::optional<std::string> creativeSlot_;
};

// A promotion was shown. Wire name "view_promotion".
class VERNALO_EXPORT VernaloEventSearchPromotionViewPromotion final : public Event {
 public:
  static constexpr std::string_view kWireName = "view_promotion";
  static constexpr std::string_view kShortName = "ViewPromotion";

  // Sends "id" and "promotion_name" always; "creative_name" and "creative_slot" when present and
  // not empty. A typed entry replaces the caller's entry of its key; a key not sent leaves the
  // caller's entry in place. Every argument is stored as given.
  VernaloEventSearchPromotionViewPromotion(std::string id, std::string promotionName,
                                           std::optional<std::string> creativeName,
                                           std::optional<std::string> creativeSlot,
                                           const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventSearchPromotionViewPromotion(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& id() const noexcept { return id_; }
  void setId(std::string id) { id_ = std::move(id); }
  const std::string& promotionName() const noexcept { return promotionName_; }
  void setPromotionName(std::string promotionName) { promotionName_ = std::move(promotionName); }
  const std::optional<std::string>& creativeName() const noexcept { return creativeName_; }
  void setCreativeName(std::optional<std::string> creativeName) {
    creativeName_ = std::move(creativeName);
  }
  const std::optional<std::string>& creativeSlot() const noexcept { return creativeSlot_; }
  void setCreativeSlot(std::optional<std::string> creativeSlot) {
    creativeSlot_ = std::move(creativeSlot);
  }

 private:
  std::string id_;
  std::string promotionName_;
  std::optional<std::string> creativeName_;
  std::optional<std::string> creativeSlot_;
};

}  // namespace vernalo

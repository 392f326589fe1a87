/*
 * Carries an item list together with an optional id and item name, mirrored in the event's
 * parameters and in typed members. The decoding constructor reverses what the public one writes,
 * so both must use the same keys.
 */
#include <vernalo/catalogue/OtherActivity.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

VernaloEventOtherSelectItem::VernaloEventOtherSelectItem(std::vector<VernaloItem> items,
                                                         std::optional<std::string> id,
                                                         std::optional<std::string> itemName,
                                                         const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .optionalString("id", id)
                                                  .optionalString("item_name", itemName)
                                                  .items("items", items))
                                        .take()),
      items_(std::move(items)),
      id_(std::move(id)),
      itemName_(std::move(itemName)) {}

VernaloEventOtherSelectItem::VernaloEventOtherSelectItem(catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  id_ = reader.optionalString("id");
  itemName_ = reader.optionalString("item_name");
  // The list has no optional form here, unlike id and item_name; the public constructor likewise
  // demands a vector, though that may be empty.
  items_ = reader.items("items");
}

}  // namespace vernalo

#include <vernalo/catalogue/OtherActivity.hpp>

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

json::Decoded<VernaloEventOtherSelectItem> VernaloEventOtherSelectItem::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventOtherSelectItem>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventOtherSelectItem& event) {
        event.id_ = reader.optionalString("id");
        event.itemName_ = reader.optionalString("item_name");
        event.items_ = reader.items("items");
      });
}

}  // namespace vernalo

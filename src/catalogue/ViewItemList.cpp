#include <vernalo/catalogue/ECommerceViews.hpp>

namespace vernalo {

VernaloEventECommerceViewItemList::VernaloEventECommerceViewItemList(std::string id,
                                                                     std::string listName,
                                                                     std::vector<VernaloItem> items,
                                                                     const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .string("id", id)
                                        .string("list_name", listName)
                                        .items("items", items)
                                        .take()),
      id_(std::move(id)),
      listName_(std::move(listName)),
      items_(std::move(items)) {}

json::Decoded<VernaloEventECommerceViewItemList> VernaloEventECommerceViewItemList::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventECommerceViewItemList>(
      json, kShortName,
      [](const catalogue::ParameterReader& r, VernaloEventECommerceViewItemList& e) {
        e.id_ = r.string("id");
        e.listName_ = r.string("list_name");
        e.items_ = r.items("items");
      });
}

}  // namespace vernalo

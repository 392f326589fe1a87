/*
 * Keeps the list's id, name and items twice: as parameters in the base event, which is what gets
 * sent, and as members for typed access. The decoding constructor fills the members from the
 * parameters, so its keys must match the building ones.
 */
#include <vernalo/catalogue/ECommerceViews.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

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

VernaloEventECommerceViewItemList::VernaloEventECommerceViewItemList(catalogue::DecodeKey,
                                                                     Event&& decoded)
    : Event(std::move(decoded)) {
  // The base has to be moved in before this reader searches its list. A missing "list_name" gives
  // "", the same as a list built with an empty name.
  const catalogue::ParameterReader r(parameters(), kShortName);
  id_ = r.string("id");
  listName_ = r.string("list_name");
  items_ = r.items("items");
}

}  // namespace vernalo

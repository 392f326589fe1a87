/*
 * Builds an item view event from typed arguments, or reads one back from a decoded base event.
 * Both constructors use the same three keys, so a key renamed in one must be renamed in the other.
 */
#include <vernalo/catalogue/ECommerceViews.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// The base is initialised before the members, so the builder copies the arguments first and the
// moves below empty them afterwards.
VernaloEventECommerceViewItem::VernaloEventECommerceViewItem(std::vector<VernaloItem> items,
                                                             double cost, std::string currency,
                                                             const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .number("cost", cost)
                                        .string("currency", currency)
                                        .items("items", items)
                                        .take()),
      items_(std::move(items)),
      cost_(cost),
      currency_(std::move(currency)) {}

VernaloEventECommerceViewItem::VernaloEventECommerceViewItem(catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader r(parameters(), kShortName);
  cost_ = r.number("cost");
  currency_ = r.string("currency");
  items_ = r.items("items");
}

}  // namespace vernalo

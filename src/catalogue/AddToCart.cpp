/*
 * Makes the add-to-cart event, in which the items are mandatory and the cost and currency may be
 * absent.
 */
#include <vernalo/catalogue/ECommerceCart.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// cost and currency are separate optionals, so a caller may give one without the other. The vector
// goes to the builder before it is moved into items_.
VernaloEventECommerceAddToCart::VernaloEventECommerceAddToCart(std::vector<VernaloItem> items,
                                                               std::optional<double> cost,
                                                               std::optional<std::string> currency,
                                                               const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .items("items", items)
                                        .optionalNumber("cost", cost)
                                        .optionalString("currency", currency)
                                        .take()),
      items_(std::move(items)),
      cost_(cost),
      currency_(std::move(currency)) {}

VernaloEventECommerceAddToCart::VernaloEventECommerceAddToCart(catalogue::DecodeKey,
                                                               Event&& decoded)
    : Event(std::move(decoded)) {
  // Key names and value kinds mirror the chain above, so an edit to one side needs the same edit
  // on the other.
  const catalogue::ParameterReader r(parameters(), kShortName);
  items_ = r.items("items");
  cost_ = r.optionalNumber("cost");
  currency_ = r.optionalString("currency");
}

}  // namespace vernalo

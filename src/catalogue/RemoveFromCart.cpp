/*
 * Carries items with an optional cost and currency, and leaves the mapping to parameters to the
 * shared kCartChangeFields table.
 */
#include <vernalo/catalogue/ECommerceCart.hpp>

#include "catalogue/TwinFields.hpp"

namespace vernalo {

VernaloEventECommerceRemoveFromCart::VernaloEventECommerceRemoveFromCart(
    std::vector<VernaloItem> items, std::optional<double> cost, std::optional<std::string> currency,
    const ParameterMap& parameters)
    : Event(std::string(kWireName), {}),
      items_(std::move(items)),
      cost_(cost),
      currency_(std::move(currency)) {
  // The table works on *this, so the members must be set first; the base has started out with an
  // empty map.
  catalogue::kCartChangeFields<VernaloEventECommerceRemoveFromCart>.build(*this, parameters);
}

VernaloEventECommerceRemoveFromCart::VernaloEventECommerceRemoveFromCart(catalogue::DecodeKey,
                                                                         Event&& decoded)
    : Event(std::move(decoded)) {
  catalogue::kCartChangeFields<VernaloEventECommerceRemoveFromCart>.read(*this, kShortName);
}

}  // namespace vernalo

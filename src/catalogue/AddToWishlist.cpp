/*
 * Fills the wishlist event through kCartChangeFields, instantiated for this class, rather than
 * spelling out parameter keys here.
 */
#include <vernalo/catalogue/ECommerceCart.hpp>

#include "catalogue/TwinFields.hpp"

namespace vernalo {

VernaloEventECommerceAddToWishlist::VernaloEventECommerceAddToWishlist(
    std::vector<VernaloItem> items, std::optional<double> cost, std::optional<std::string> currency,
    const ParameterMap& parameters)
    : Event(std::string(kWireName), {}),
      items_(std::move(items)),
      cost_(cost),
      currency_(std::move(currency)) {
  // Runs in the body because build receives the whole object, whose fields must be set first; the
  // base starts with an empty map.
  catalogue::kCartChangeFields<VernaloEventECommerceAddToWishlist>.build(*this, parameters);
}

VernaloEventECommerceAddToWishlist::VernaloEventECommerceAddToWishlist(catalogue::DecodeKey,
                                                                       Event&& decoded)
    : Event(std::move(decoded)) {
  catalogue::kCartChangeFields<VernaloEventECommerceAddToWishlist>.read(*this, kShortName);
}

}  // namespace vernalo

/*
 * Pairs a virtual currency amount with the currency's name in one event, and reads the pair back
 * from a decoded one.
 */
#include <vernalo/catalogue/GamingCurrency.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// An amount of 50 and the name "gems" are passed on as amount and currency_name; currencyName is
// moved after that.
VernaloEventGamingEarnVirtualCurrency::VernaloEventGamingEarnVirtualCurrency(
    double amount, std::string currencyName, const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .number("amount", amount)
                                                  .string("currency_name", currencyName))
                                        .take()),
      amount_(amount),
      currencyName_(std::move(currencyName)) {}

VernaloEventGamingEarnVirtualCurrency::VernaloEventGamingEarnVirtualCurrency(catalogue::DecodeKey,
                                                                             Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  // Uses number to match the builder call for this key.
  amount_ = reader.number("amount");
  currencyName_ = reader.string("currency_name");
}

}  // namespace vernalo

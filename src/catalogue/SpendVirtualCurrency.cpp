/*
 * Records an amount in a named currency with an optional list of items, kept as event parameters
 * and as members. The public constructor writes the parameters; the decoding constructor reads the
 * members out of them with matching typed readers.
 */
#include <vernalo/catalogue/GamingCurrency.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

VernaloEventGamingSpendVirtualCurrency::VernaloEventGamingSpendVirtualCurrency(
    double amount, std::string currencyName, std::optional<std::vector<VernaloItem>> items,
    const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .number("amount", amount)
                                                  .string("currency_name", currencyName)
                                                  .optionalItems("items", items))
                                        .take()),
      amount_(amount),
      currencyName_(std::move(currencyName)),
      items_(std::move(items)) {}

VernaloEventGamingSpendVirtualCurrency::VernaloEventGamingSpendVirtualCurrency(catalogue::DecodeKey,
                                                                               Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  amount_ = reader.number("amount");
  currencyName_ = reader.string("currency_name");
  // items_ is an optional vector, so no list and an empty list are distinct values in the member.
  items_ = reader.optionalItems("items");
}

}  // namespace vernalo

#include <vernalo/catalogue/GamingCurrency.hpp>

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

json::Decoded<VernaloEventGamingSpendVirtualCurrency>
VernaloEventGamingSpendVirtualCurrency::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventGamingSpendVirtualCurrency>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventGamingSpendVirtualCurrency& event) {
        event.amount_ = reader.number("amount");
        event.currencyName_ = reader.string("currency_name");
        event.items_ = reader.optionalItems("items");
      });
}

}  // namespace vernalo

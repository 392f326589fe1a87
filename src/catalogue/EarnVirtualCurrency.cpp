#include <vernalo/catalogue/GamingCurrency.hpp>

namespace vernalo {

VernaloEventGamingEarnVirtualCurrency::VernaloEventGamingEarnVirtualCurrency(
    double amount, std::string currencyName, const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .number("amount", amount)
                                                  .string("currency_name", currencyName))
                                        .take()),
      amount_(amount),
      currencyName_(std::move(currencyName)) {}

json::Decoded<VernaloEventGamingEarnVirtualCurrency>
VernaloEventGamingEarnVirtualCurrency::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventGamingEarnVirtualCurrency>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventGamingEarnVirtualCurrency& event) {
        event.amount_ = reader.number("amount");
        event.currencyName_ = reader.string("currency_name");
      });
}

}  // namespace vernalo

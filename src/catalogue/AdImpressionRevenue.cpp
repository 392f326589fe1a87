/*
 * Turns typed ad revenue values into an event whose wire keys differ from the field names in
 * places, and maps the same keys back when an Event has been decoded.
 */
#include <vernalo/catalogue/Revenue.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

VernaloEventRevenueAdImpressionRevenue::VernaloEventRevenueAdImpressionRevenue(
    double amount, std::string currency, std::string platform, std::optional<std::string> format,
    std::string source, std::optional<std::string> unitId, const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .number("payment_amount", amount)
                                                  .string("payment_currency", currency)
                                                  .string("platform", platform)
                                                  .string("ad_network", source)
                                                  .optionalString("format", format)
                                                  .optionalString("unit_id", unitId))
                                        .take()),
      amount_(amount),
      currency_(std::move(currency)),
      platform_(std::move(platform)),
      format_(std::move(format)),
      source_(std::move(source)),
      unitId_(std::move(unitId)) {}

VernaloEventRevenueAdImpressionRevenue::VernaloEventRevenueAdImpressionRevenue(catalogue::DecodeKey,
                                                                               Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  amount_ = reader.number("payment_amount");
  currency_ = reader.string("payment_currency");
  platform_ = reader.string("platform");
  // source_ is kept under ad_network, so changing the key here alone would break the match with
  // the constructor above.
  source_ = reader.string("ad_network");
  format_ = reader.optionalString("format");
  unitId_ = reader.optionalString("unit_id");
}

}  // namespace vernalo

#include <vernalo/catalogue/Financial.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

VernaloEventFinancialTransactionInitiated::VernaloEventFinancialTransactionInitiated(
    double amount, std::string currency, std::optional<std::string> category,
    std::optional<std::string> tempTransactionId, const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .number("amount", amount)
                                        .string("currency", currency)
                                        .optionalString("category", category)
                                        .optionalString("temp_transaction_id", tempTransactionId)
                                        .take()),
      amount_(amount),
      currency_(std::move(currency)),
      category_(std::move(category)),
      tempTransactionId_(std::move(tempTransactionId)) {}

VernaloEventFinancialTransactionInitiated::VernaloEventFinancialTransactionInitiated(
    catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader r(parameters(), kShortName);
  amount_ = r.number("amount");
  currency_ = r.string("currency");
  category_ = r.optionalString("category");
  tempTransactionId_ = r.optionalString("temp_transaction_id");
}

}  // namespace vernalo

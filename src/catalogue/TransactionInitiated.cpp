#include <vernalo/catalogue/Financial.hpp>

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

json::Decoded<VernaloEventFinancialTransactionInitiated>
VernaloEventFinancialTransactionInitiated::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventFinancialTransactionInitiated>(
      json, kShortName,
      [](const catalogue::ParameterReader& r, VernaloEventFinancialTransactionInitiated& e) {
        e.amount_ = r.number("amount");
        e.currency_ = r.string("currency");
        e.category_ = r.optionalString("category");
        e.tempTransactionId_ = r.optionalString("temp_transaction_id");
      });
}

}  // namespace vernalo

#include <vernalo/catalogue/Financial.hpp>

namespace vernalo {

VernaloEventFinancialTransactionFailed::VernaloEventFinancialTransactionFailed(
    double amount, std::string currency, std::optional<std::string> category,
    std::optional<std::string> tempTransactionId, std::optional<std::string> errorCode,
    std::optional<std::string> errorMessage, const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .number("amount", amount)
                                        .string("currency", currency)
                                        .optionalString("category", category)
                                        .optionalString("temp_transaction_id", tempTransactionId)
                                        .optionalString("error_code", errorCode)
                                        .optionalString("error_message", errorMessage)
                                        .take()),
      amount_(amount),
      currency_(std::move(currency)),
      category_(std::move(category)),
      tempTransactionId_(std::move(tempTransactionId)),
      errorCode_(std::move(errorCode)),
      errorMessage_(std::move(errorMessage)) {}

json::Decoded<VernaloEventFinancialTransactionFailed>
VernaloEventFinancialTransactionFailed::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventFinancialTransactionFailed>(
      json, kShortName,
      [](const catalogue::ParameterReader& r, VernaloEventFinancialTransactionFailed& e) {
        e.amount_ = r.number("amount");
        e.currency_ = r.string("currency");
        e.category_ = r.optionalString("category");
        e.tempTransactionId_ = r.optionalString("temp_transaction_id");
        e.errorCode_ = r.optionalString("error_code");
        e.errorMessage_ = r.optionalString("error_message");
      });
}

}  // namespace vernalo

/*
 * Describes a transaction together with an optional error code and message. The public constructor
 * sets the members and lets the kFailedTransactionFields table build the parameters; the decoding
 * one lets the same table read the members back.
 */
#include <vernalo/catalogue/Financial.hpp>

#include "catalogue/TwinFields.hpp"

namespace vernalo {

VernaloEventFinancialTransactionFailed::VernaloEventFinancialTransactionFailed(
    double amount, std::string currency, std::optional<std::string> category,
    std::optional<std::string> tempTransactionId, std::optional<std::string> errorCode,
    std::optional<std::string> errorMessage, const ParameterMap& parameters)
    : Event(std::string(kWireName), {}),
      amount_(amount),
      currency_(std::move(currency)),
      category_(std::move(category)),
      tempTransactionId_(std::move(tempTransactionId)),
      errorCode_(std::move(errorCode)),
      errorMessage_(std::move(errorMessage)) {
  // This table is kTransactionFields with error_code and error_message appended, so a key changed
  // in the shorter table changes here as well.
  catalogue::kFailedTransactionFields<VernaloEventFinancialTransactionFailed>.build(*this,
                                                                                    parameters);
}

VernaloEventFinancialTransactionFailed::VernaloEventFinancialTransactionFailed(catalogue::DecodeKey,
                                                                               Event&& decoded)
    : Event(std::move(decoded)) {
  catalogue::kFailedTransactionFields<VernaloEventFinancialTransactionFailed>.read(*this,
                                                                                   kShortName);
}

}  // namespace vernalo

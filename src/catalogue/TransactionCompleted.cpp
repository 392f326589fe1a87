/*
 * Carries an amount, a currency and two optional strings, which the shared kTransactionFields
 * table maps to and from event parameters.
 */
#include <vernalo/catalogue/Financial.hpp>

#include "catalogue/TwinFields.hpp"

namespace vernalo {

VernaloEventFinancialTransactionCompleted::VernaloEventFinancialTransactionCompleted(
    double amount, std::string currency, std::optional<std::string> category,
    std::optional<std::string> tempTransactionId, const ParameterMap& parameters)
    : Event(std::string(kWireName), {}),
      amount_(amount),
      currency_(std::move(currency)),
      category_(std::move(category)),
      tempTransactionId_(std::move(tempTransactionId)) {
  catalogue::kTransactionFields<VernaloEventFinancialTransactionCompleted>.build(*this, parameters);
}

VernaloEventFinancialTransactionCompleted::VernaloEventFinancialTransactionCompleted(
    catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  // The decoded base is in place before this body runs, so the table can take the values from its
  // parameters.
  catalogue::kTransactionFields<VernaloEventFinancialTransactionCompleted>.read(*this, kShortName);
}

}  // namespace vernalo

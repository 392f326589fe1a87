/*
 * Holds an amount, a currency, an optional category and an optional temp transaction id, with
 * kTransactionFields handling their parameter keys.
 */
#include <vernalo/catalogue/Financial.hpp>

#include "catalogue/TwinFields.hpp"

namespace vernalo {

VernaloEventFinancialTransactionInitiated::VernaloEventFinancialTransactionInitiated(
    double amount, std::string currency, std::optional<std::string> category,
    std::optional<std::string> tempTransactionId, const ParameterMap& parameters)
    : Event(std::string(kWireName), {}),
      amount_(amount),
      currency_(std::move(currency)),
      category_(std::move(category)),
      tempTransactionId_(std::move(tempTransactionId)) {
  // The base was given an empty map, so the caller's parameters reach the event only through this
  // call, after the members are set.
  catalogue::kTransactionFields<VernaloEventFinancialTransactionInitiated>.build(*this, parameters);
}

VernaloEventFinancialTransactionInitiated::VernaloEventFinancialTransactionInitiated(
    catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  catalogue::kTransactionFields<VernaloEventFinancialTransactionInitiated>.read(*this, kShortName);
}

}  // namespace vernalo

#pragma once
// Financial transaction events: a money transaction initiated, completed or failed. The error code
// of a failed transaction is free text.
//
// Every class follows vernalo/catalogue/CatalogueEvent.hpp: the initializer turns the typed values
// and the caller's custom parameters into `parameters` once; setters change the property only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vernalo/Event.hpp>
#include <vernalo/Export.hpp>
#include <vernalo/VernaloItem.hpp>
#include <vernalo/catalogue/CatalogueEvent.hpp>

namespace vernalo {

// Wire name "transaction_initiated". Keys: "amount", "currency", "category", "temp_transaction_id".
class VERNALO_EXPORT VernaloEventFinancialTransactionInitiated final : public Event {
 public:
  static constexpr std::string_view kWireName = "transaction_initiated";
  static constexpr std::string_view kShortName = "TransactionInitiated";

  VernaloEventFinancialTransactionInitiated(double amount, std::string currency,
                                            std::optional<std::string> category,
                                            std::optional<std::string> tempTransactionId,
                                            const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventFinancialTransactionInitiated(catalogue::DecodeKey, Event&& decoded);

  double amount() const noexcept { return amount_; }
  void setAmount(double value) noexcept { amount_ = value; }
  const std::string& currency() const noexcept { return currency_; }
  void setCurrency(std::string value) { currency_ = std::move(value); }
  const std::optional<std::string>& category() const noexcept { return category_; }
  void setCategory(std::optional<std::string> value) { category_ = std::move(value); }
  const std::optional<std::string>& tempTransactionId() const noexcept {
    return tempTransactionId_;
  }
  void setTempTransactionId(std::optional<std::string> value) {
    tempTransactionId_ = std::move(value);
  }

 private:
  double amount_ = 0;
  std::string currency_;
  std::optional<std::string> category_;
  std::optional<std::string> tempTransactionId_;
};

// Wire name "transaction_completed". Keys: "amount", "currency", "category", "temp_transaction_id".
class VERNALO_EXPORT VernaloEventFinancialTransactionCompleted final : public Event {
 public:
  static constexpr std::string_view kWireName = "transaction_completed";
  static constexpr std::string_view kShortName = "TransactionCompleted";

  VernaloEventFinancialTransactionCompleted(double amount, std::string currency,
                                            std::optional<std::string> category,
                                            std::optional<std::string> tempTransactionId,
                                            const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventFinancialTransactionCompleted(catalogue::DecodeKey, Event&& decoded);

  double amount() const noexcept { return amount_; }
  void setAmount(double value) noexcept { amount_ = value; }
  const std::string& currency() const noexcept { return currency_; }
  void setCurrency(std::string value) { currency_ = std::move(value); }
  const std::optional<std::string>& category() const noexcept { return category_; }
  void setCategory(std::optional<std::string> value) { category_ = std::move(value); }
  const std::optional<std::string>& tempTransactionId() const noexcept {
    return tempTransactionId_;
  }
  void setTempTransactionId(std::optional<std::string> value) {
    tempTransactionId_ = std::move(value);
  }

 private:
  double amount_ = 0;
  std::string currency_;
  std::optional<std::string> category_;
  std::optional<std::string> tempTransactionId_;
};

// Wire name "transaction_failed". Keys: "amount", "currency", "category", "temp_transaction_id",
// "error_code", "error_message".
class VERNALO_EXPORT VernaloEventFinancialTransactionFailed final : public Event {
 public:
  static constexpr std::string_view kWireName = "transaction_failed";
  static constexpr std::string_view kShortName = "TransactionFailed";

  VernaloEventFinancialTransactionFailed(double amount, std::string currency,
                                         std::optional<std::string> category,
                                         std::optional<std::string> tempTransactionId,
                                         std::optional<std::string> errorCode,
                                         std::optional<std::string> errorMessage,
                                         const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventFinancialTransactionFailed(catalogue::DecodeKey, Event&& decoded);

  double amount() const noexcept { return amount_; }
  void setAmount(double value) noexcept { amount_ = value; }
  const std::string& currency() const noexcept { return currency_; }
  void setCurrency(std::string value) { currency_ = std::move(value); }
  const std::optional<std::string>& category() const noexcept { return category_; }
  void setCategory(std::optional<std::string> value) { category_ = std::move(value); }
  const std::optional<std::string>& tempTransactionId() const noexcept {
    return tempTransactionId_;
  }
  void setTempTransactionId(std::optional<std::string> value) {
    tempTransactionId_ = std::move(value);
  }
  const std::optional<std::string>& errorCode() const noexcept { return errorCode_; }
  void setErrorCode(std::optional<std::string> value) { errorCode_ = std::move(value); }
  const std::optional<std::string>& errorMessage() const noexcept { return errorMessage_; }
  void setErrorMessage(std::optional<std::string> value) { errorMessage_ = std::move(value); }

 private:
  double amount_ = 0;
  std::string currency_;
  std::optional<std::string> category_;
  std::optional<std::string> tempTransactionId_;
  std::optional<std::string> errorCode_;
  std::optional<std::string> errorMessage_;
};

}  // namespace vernalo

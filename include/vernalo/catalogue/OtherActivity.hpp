#pragma once
// Other activity events: password and profile changes, item selection, store reviews, votes.
// Each class turns its typed values and the caller's custom parameters into its wire name and
// parameter list once, at construction (vernalo/catalogue/CatalogueEvent.hpp); the facade logs the
// name behind the prefix "tremok_".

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

// The user changed a password. Wire name "password_changed".
class VERNALO_EXPORT VernaloEventOtherPasswordChanged final : public Event {
 public:
  static constexpr std::string_view kWireName = "password_changed";
  static constexpr std::string_view kShortName = "PasswordChanged";

  // Sends "source" always. A typed entry replaces the caller's entry of its key; a key
  // not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventOtherPasswordChanged(std::string source, const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventOtherPasswordChanged(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& source() const noexcept { return source_; }
  void setSource(std::string source) { source_ = std::move(source); }

 private:
  std::string source_;
};

// The user updated a profile. Wire name "profile_updated".
class VERNALO_EXPORT VernaloEventOtherProfileUpdated final : public Event {
 public:
  static constexpr std::string_view kWireName = "profile_updated";
  static constexpr std::string_view kShortName = "ProfileUpdated";

  // Sends "source" always. A typed entry replaces the caller's entry of its key; a key
  // not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventOtherProfileUpdated(std::string source, const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventOtherProfileUpdated(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& source() const noexcept { return source_; }
  void setSource(std::string source) { source_ = std::move(source); }

 private:
  std::string source_;
};

// The user selected an item from a list. Wire name "select_item".
class VERNALO_EXPORT VernaloEventOtherSelectItem final : public Event {
 public:
  static constexpr std::string_view kWireName = "select_item";
  static constexpr std::string_view kShortName = "SelectItem";

  // Sends "items" always; "id" and "item_name" when present and not empty. A typed entry replaces
  // the caller's entry of its key; a key not sent leaves the caller's entry in place. Every
  // argument is stored as given.
  VernaloEventOtherSelectItem(std::vector<VernaloItem> items, std::optional<std::string> id,
                              std::optional<std::string> itemName, const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent, empty list); an item element that is not a ParameterListValue is skipped with a
  // decoding warning.
  VernaloEventOtherSelectItem(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::vector<VernaloItem>& items() const noexcept { return items_; }
  void setItems(std::vector<VernaloItem> items) { items_ = std::move(items); }
  const std::optional<std::string>& id() const noexcept { return id_; }
  void setId(std::optional<std::string> id) { id_ = std::move(id); }
  const std::optional<std::string>& itemName() const noexcept { return itemName_; }
  void setItemName(std::optional<std::string> itemName) { itemName_ = std::move(itemName); }

 private:
  std::vector<VernaloItem> items_;
  std::optional<std::string> id_;
  std::optional<std::string> itemName_;
};

// A store review was completed. Wire name "store_review_completed".
class VERNALO_EXPORT VernaloEventOtherStoreReviewCompleted final : public Event {
 public:
  static constexpr std::string_view kWireName = "store_review_completed";
  static constexpr std::string_view kShortName = "StoreReviewCompleted";

  // Sends "store_name" always; "source" when present and not empty. A typed entry replaces the
  // caller's entry of its key; a key not sent leaves the caller's entry in place. Every argument is
  // stored as given.
  VernaloEventOtherStoreReviewCompleted(std::string storeName, std::optional<std::string> source,
                                        const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventOtherStoreReviewCompleted(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& storeName() const noexcept { return storeName_; }
  void setStoreName(std::string storeName) { storeName_ = std::move(storeName); }
  const std::optional<std::string>& source() const noexcept { return source_; }
  void setSource(std::optional<std::string> source) { source_ = std::move(source); }

 private:
  std::string storeName_;
  std::optional<std::string> source_;
};

// A store review was started. Wire name "store_review_initiated".
class VERNALO_EXPORT VernaloEventOtherStoreReviewInitiated final : public Event {
 public:
  static constexpr std::string_view kWireName = "store_review_initiated";
  static constexpr std::string_view kShortName = "StoreReviewInitiated";

  // Sends "store_name" always; "source" when present and not empty. A typed entry replaces the
  // caller's entry of its key; a key not sent leaves the caller's entry in place. Every argument is
  // stored as given.
  VernaloEventOtherStoreReviewInitiated(std::string storeName, std::optional<std::string> source,
                                        const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventOtherStoreReviewInitiated(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& storeName() const noexcept { return storeName_; }
  void setStoreName(std::string storeName) { storeName_ = std::move(storeName); }
  const std::optional<std::string>& source() const noexcept { return source_; }
  void setSource(std::optional<std::string> source) { source_ = std::move(source); }

 private:
  std::string storeName_;
  std::optional<std::string> source_;
};

// A vote was completed. Its store name and source travel exactly as a store review's do. Wire name
// "vote_completed".
class VERNALO_EXPORT VernaloEventOtherVoteCompleted final : public Event {
 public:
  static constexpr std::string_view kWireName = "vote_completed";
  static constexpr std::string_view kShortName = "VoteCompleted";

  // Sends "store_name" always; "source" when present and not empty. A typed entry replaces the
  // caller's entry of its key; a key not sent leaves the caller's entry in place. Every argument is
  // stored as given.
  VernaloEventOtherVoteCompleted(std::string storeName, std::optional<std::string> source,
                                 const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventOtherVoteCompleted(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& storeName() const noexcept { return storeName_; }
  void setStoreName(std::string storeName) { storeName_ = std::move(storeName); }
  const std::optional<std::string>& source() const noexcept { return source_; }
  void setSource(std::optional<std::string> source) { source_ = std::move(source); }

 private:
  std::string storeName_;
  std::optional<std::string> source_;
};

// A vote was started. Its store name and source travel exactly as a store review's do. Wire name
// "vote_initiated".
class VERNALO_EXPORT VernaloEventOtherVoteInitiated final : public Event {
 public:
  static constexpr std::string_view kWireName = "vote_initiated";
  static constexpr std::string_view kShortName = "VoteInitiated";

  // Sends "store_name" always; "source" when present and not empty. A typed entry replaces the
  // caller's entry of its key; a key not sent leaves the caller's entry in place. Every argument is
  // stored as given.
  VernaloEventOtherVoteInitiated(std::string storeName, std::optional<std::string> source,
                                 const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventOtherVoteInitiated(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& storeName() const noexcept { return storeName_; }
  void setStoreName(std::string storeName) { storeName_ = std::move(storeName); }
  const std::optional<std::string>& source() const noexcept { return source_; }
  void setSource(std::optional<std::string> source) { source_ = std::move(source); }

 private:
  std::string storeName_;
  std::optional<std::string> source_;
};

}  // namespace vernalo

#pragma once
// User engagement events: login, sign-up, content selection and sharing, tutorials.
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

// The user logged in. `source` is fixed at construction (or decoding): it has no setter. Wire name
// "login".
class VERNALO_EXPORT VernaloEventUserEngagementLogin final : public Event {
 public:
  static constexpr std::string_view kWireName = "login";
  static constexpr std::string_view kShortName = "Login";

  // Sends "source" always. A typed entry replaces the caller's entry of its key; a key
  // not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventUserEngagementLogin(std::string source, const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventUserEngagementLogin(catalogue::DecodeKey, Event&& decoded);

  const std::string& source() const noexcept { return source_; }

 private:
  std::string source_;
};

// The user selected a piece of content. Wire name "select_content".
class VERNALO_EXPORT VernaloEventUserEngagementSelectContent final : public Event {
 public:
  static constexpr std::string_view kWireName = "select_content";
  static constexpr std::string_view kShortName = "SelectContent";

  // Sends "id" always; "type" and "content_name" when present and not empty. A typed entry replaces
  // the caller's entry of its key; a key not sent leaves the caller's entry in place. Every
  // argument is stored as given.
  VernaloEventUserEngagementSelectContent(std::string id, std::optional<std::string> type,
                                          std::optional<std::string> contentName,
                                          const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventUserEngagementSelectContent(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& id() const noexcept { return id_; }
  void setId(std::string id) { id_ = std::move(id); }
  const std::optional<std::string>& type() const noexcept { return type_; }
  void setType(std::optional<std::string> type) { type_ = std::move(type); }
  const std::optional<std::string>& contentName() const noexcept { return contentName_; }
  void setContentName(std::optional<std::string> contentName) {
    contentName_ = std::move(contentName);
  }

 private:
  std::string id_;
  std::optional<std::string> type_;
  std::optional<std::string> contentName_;
};

// The user shared a piece of content. Wire name "share_content".
class VERNALO_EXPORT VernaloEventUserEngagementShareContent final : public Event {
 public:
  static constexpr std::string_view kWireName = "share_content";
  static constexpr std::string_view kShortName = "ShareContent";

  // Sends "id" always; "type" and "content_name" when present and not empty. A typed entry replaces
  // the caller's entry of its key; a key not sent leaves the caller's entry in place. Every
  // argument is stored as given.
  VernaloEventUserEngagementShareContent(std::string id, std::optional<std::string> type,
                                         std::optional<std::string> contentName,
                                         const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventUserEngagementShareContent(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& id() const noexcept { return id_; }
  void setId(std::string id) { id_ = std::move(id); }
  const std::optional<std::string>& type() const noexcept { return type_; }
  void setType(std::optional<std::string> type) { type_ = std::move(type); }
  const std::optional<std::string>& contentName() const noexcept { return contentName_; }
  void setContentName(std::optional<std::string> contentName) {
    contentName_ = std::move(contentName);
  }

 private:
  std::string id_;
  std::optional<std::string> type_;
  std::optional<std::string> contentName_;
};

// The user signed up. Wire name "signup".
class VERNALO_EXPORT VernaloEventUserEngagementSignUp final : public Event {
 public:
  static constexpr std::string_view kWireName = "signup";
  static constexpr std::string_view kShortName = "SignUp";

  // Sends "source" and "method" always. A typed entry replaces the caller's entry of its key; a key
  // not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventUserEngagementSignUp(std::string source, std::string method,
                                   const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventUserEngagementSignUp(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& source() const noexcept { return source_; }
  void setSource(std::string source) { source_ = std::move(source); }
  const std::string& method() const noexcept { return method_; }
  void setMethod(std::string method) { method_ = std::move(method); }

 private:
  std::string source_;
  std::string method_;
};

// A tutorial was begun. Wire name "tutorial_begin".
class VERNALO_EXPORT VernaloEventUserEngagementTutorialBegin final : public Event {
 public:
  static constexpr std::string_view kWireName = "tutorial_begin";
  static constexpr std::string_view kShortName = "TutorialBegin";

  // Sends "tutorial_name" always. A typed entry replaces the caller's entry of its key; a key
  // not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventUserEngagementTutorialBegin(std::string tutorialName, const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventUserEngagementTutorialBegin(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& tutorialName() const noexcept { return tutorialName_; }
  void setTutorialName(std::string tutorialName) { tutorialName_ = std::move(tutorialName); }

 private:
  std::string tutorialName_;
};

// A tutorial was completed. Wire name "tutorial_complete".
class VERNALO_EXPORT VernaloEventUserEngagementTutorialComplete final : public Event {
 public:
  static constexpr std::string_view kWireName = "tutorial_complete";
  static constexpr std::string_view kShortName = "TutorialComplete";

  // Sends "tutorial_name" always. A typed entry replaces the caller's entry of its key; a key
  // not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventUserEngagementTutorialComplete(std::string tutorialName,
                                             const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventUserEngagementTutorialComplete(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& tutorialName() const noexcept { return tutorialName_; }
  void setTutorialName(std::string tutorialName) { tutorialName_ = std::move(tutorialName); }

 private:
  std::string tutorialName_;
};

}  // namespace vernalo

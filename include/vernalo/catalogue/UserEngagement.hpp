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
#include <vernalo/Json.hpp>
#include <vernalo/VernaloItem.hpp>
#include <vernalo/catalogue/CatalogueEvent.hpp>

namespace vernalo {

// The user logged in. `source` is fixed at construction (or decoding): it has no setter. Wire name
// "login".
class VernaloEventUserEngagementLogin final : public Event {
 public:
  static constexpr std::string_view kWireName = "login";
  static constexpr std::string_view kShortName = "Login";

  // Sends "source" always. A typed entry replaces the caller's entry of its key; a key
  // not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventUserEngagementLogin(std::string source, const ParameterMap& parameters);
  // Decoding only (see catalogue::decode).
  VernaloEventUserEngagementLogin(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}

  // Event's form. Each property comes from the first parameter of its key when that holds its
  // value class, else its default ("", 0, absent). Fails only on Event's members.
  static json::Decoded<VernaloEventUserEngagementLogin> fromJson(const json::Json& json);

  const std::string& source() const noexcept { return source_; }

 private:
  std::string source_;
};

// The user selected a piece of content. Wire name "select_content".
class VernaloEventUserEngagementSelectContent final : public Event {
 public:
  static constexpr std::string_view kWireName = "select_content";
  static constexpr std::string_view kShortName = "SelectContent";

  // Sends "id" always; "type" and "content_name" when present and not empty. A typed entry replaces
  // the caller's entry of its key; a key not sent leaves the caller's entry in place. Every
  // argument is stored as given.
  VernaloEventUserEngagementSelectContent(std::string id, std::optional<std::string> type,
                                          std::optional<std::string> contentName,
                                          const ParameterMap& parameters);
  // Decoding only (see catalogue::decode).
  VernaloEventUserEngagementSelectContent(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}

  // Event's form. Each property comes from the first parameter of its key when that holds its
  // value class, else its default ("", 0, absent). Fails only on Event's members.
  static json::Decoded<VernaloEventUserEngagementSelectContent> fromJson(const json::Json& json);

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
class VernaloEventUserEngagementShareContent final : public Event {
 public:
  static constexpr std::string_view kWireName = "share_content";
  static constexpr std::string_view kShortName = "ShareContent";

  // Sends "id" always; "type" and "content_name" when present and not empty. A typed entry replaces
  // the caller's entry of its key; a key not sent leaves the caller's entry in place. Every
  // argument is stored as given.
  VernaloEventUserEngagementShareContent(std::string id, std::optional<std::string> type,
                                         std::optional<std::string> contentName,
                                         const ParameterMap& parameters);
  // Decoding only (see catalogue::decode).
  VernaloEventUserEngagementShareContent(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}

  // Event's form. Each property comes from the first parameter of its key when that holds its
  // value class, else its default ("", 0, absent). Fails only on Event's members.
  static json::Decoded<VernaloEventUserEngagementShareContent> fromJson(const json::Json& json);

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
class VernaloEventUserEngagementSignUp final : public Event {
 public:
  static constexpr std::string_view kWireName = "signup";
  static constexpr std::string_view kShortName = "SignUp";

  // Sends "source" and "method" always. A typed entry replaces the caller's entry of its key; a key
  // not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventUserEngagementSignUp(std::string source, std::string method,
                                   const ParameterMap& parameters);
  // Decoding only (see catalogue::decode).
  VernaloEventUserEngagementSignUp(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}

  // Event's form. Each property comes from the first parameter of its key when that holds its
  // value class, else its default ("", 0, absent). Fails only on Event's members.
  static json::Decoded<VernaloEventUserEngagementSignUp> fromJson(const json::Json& json);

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
class VernaloEventUserEngagementTutorialBegin final : public Event {
 public:
  static constexpr std::string_view kWireName = "tutorial_begin";
  static constexpr std::string_view kShortName = "TutorialBegin";

  // Sends "tutorial_name" always. A typed entry replaces the caller's entry of its key; a key
  // not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventUserEngagementTutorialBegin(std::string tutorialName, const ParameterMap& parameters);
  // Decoding only (see catalogue::decode).
  VernaloEventUserEngagementTutorialBegin(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}

  // Event's form. Each property comes from the first parameter of its key when that holds its
  // value class, else its default ("", 0, absent). Fails only on Event's members.
  static json::Decoded<VernaloEventUserEngagementTutorialBegin> fromJson(const json::Json& json);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& tutorialName() const noexcept { return tutorialName_; }
  void setTutorialName(std::string tutorialName) { tutorialName_ = std::move(tutorialName); }

 private:
  std::string tutorialName_;
};

// A tutorial was completed. Wire name "tutorial_complete".
class VernaloEventUserEngagementTutorialComplete final : public Event {
 public:
  static constexpr std::string_view kWireName = "tutorial_complete";
  static constexpr std::string_view kShortName = "TutorialComplete";

  // Sends "tutorial_name" always. A typed entry replaces the caller's entry of its key; a key
  // not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventUserEngagementTutorialComplete(std::string tutorialName,
                                             const ParameterMap& parameters);
  // Decoding only (see catalogue::decode).
  VernaloEventUserEngagementTutorialComplete(catalogue::DecodeKey, Event&& decoded)
      : Event(std::move(decoded)) {}

  // Event's form. Each property comes from the first parameter of its key when that holds its
  // value class, else its default ("", 0, absent). Fails only on Event's members.
  static json::Decoded<VernaloEventUserEngagementTutorialComplete> fromJson(const json::Json& json);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& tutorialName() const noexcept { return tutorialName_; }
  void setTutorialName(std::string tutorialName) { tutorialName_ = std::move(tutorialName); }

 private:
  std::string tutorialName_;
};

}  // namespace vernalo

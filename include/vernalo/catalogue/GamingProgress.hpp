#pragma once
// Gaming progress events: level start, end and up, posted score, unlocked achievement.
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

// A level was started. Wire name "level_start".
class VERNALO_EXPORT VernaloEventGamingLevelStart final : public Event {
 public:
  static constexpr std::string_view kWireName = "level_start";
  static constexpr std::string_view kShortName = "LevelStart";

  // Sends "level_name" always. A typed entry replaces the caller's entry of its key; a key
  // not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventGamingLevelStart(std::string levelName, const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventGamingLevelStart(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& levelName() const noexcept { return levelName_; }
  void setLevelName(std::string levelName) { levelName_ = std::move(levelName); }

 private:
  std::string levelName_;
};

// A level was ended; `success` is free text, not a boolean. Wire name "level_end".
class VERNALO_EXPORT VernaloEventGamingLevelEnd final : public Event {
 public:
  static constexpr std::string_view kWireName = "level_end";
  static constexpr std::string_view kShortName = "LevelEnd";

  // Sends "level_name" and "success" always. A typed entry replaces the caller's entry of its key;
  // a key not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventGamingLevelEnd(std::string levelName, std::string success,
                             const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventGamingLevelEnd(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& levelName() const noexcept { return levelName_; }
  void setLevelName(std::string levelName) { levelName_ = std::move(levelName); }
  const std::string& success() const noexcept { return success_; }
  void setSuccess(std::string success) { success_ = std::move(success); }

 private:
  std::string levelName_;
  std::string success_;
};

// The player rose to a new level. Wire name "level_up".
class VERNALO_EXPORT VernaloEventGamingLevelUp final : public Event {
 public:
  static constexpr std::string_view kWireName = "level_up";
  static constexpr std::string_view kShortName = "LevelUp";

  // Sends "level" always; "character" when present and not empty. A typed entry replaces the
  // caller's entry of its key; a key not sent leaves the caller's entry in place. Every argument is
  // stored as given.
  VernaloEventGamingLevelUp(std::int64_t level, std::optional<std::string> character,
                            const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventGamingLevelUp(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  std::int64_t level() const noexcept { return level_; }
  void setLevel(std::int64_t level) noexcept { level_ = level; }
  const std::optional<std::string>& character() const noexcept { return character_; }
  void setCharacter(std::optional<std::string> character) { character_ = std::move(character); }

 private:
  std::int64_t level_ = 0;
  std::optional<std::string> character_;
};

// A score was posted. Wire name "post_score".
class VERNALO_EXPORT VernaloEventGamingPostScore final : public Event {
 public:
  static constexpr std::string_view kWireName = "post_score";
  static constexpr std::string_view kShortName = "PostScore";

  // Sends "score" always; "level" when present; "character" when present and not empty. A typed
  // entry replaces the caller's entry of its key; a key not sent leaves the caller's entry in
  // place. Every argument is stored as given.
  VernaloEventGamingPostScore(std::int64_t score, std::optional<std::int64_t> level,
                              std::optional<std::string> character, const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventGamingPostScore(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  std::int64_t score() const noexcept { return score_; }
  void setScore(std::int64_t score) noexcept { score_ = score; }
  std::optional<std::int64_t> level() const noexcept { return level_; }
  void setLevel(std::optional<std::int64_t> level) noexcept { level_ = level; }
  const std::optional<std::string>& character() const noexcept { return character_; }
  void setCharacter(std::optional<std::string> character) { character_ = std::move(character); }

 private:
  std::int64_t score_ = 0;
  std::optional<std::int64_t> level_;
  std::optional<std::string> character_;
};

// An achievement was unlocked. Wire name "achievement_unlocked".
class VERNALO_EXPORT VernaloEventGamingUnlockAchievement final : public Event {
 public:
  static constexpr std::string_view kWireName = "achievement_unlocked";
  static constexpr std::string_view kShortName = "UnlockAchievement";

  // Sends "id" and "achievement_name" always. A typed entry replaces the caller's entry of its key;
  // a key not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventGamingUnlockAchievement(std::string id, std::string achievementName,
                                      const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventGamingUnlockAchievement(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& id() const noexcept { return id_; }
  void setId(std::string id) { id_ = std::move(id); }
  const std::string& achievementName() const noexcept { return achievementName_; }
  void setAchievementName(std::string achievementName) {
    achievementName_ = std::move(achievementName);
  }

 private:
  std::string id_;
  std::string achievementName_;
};

}  // namespace vernalo

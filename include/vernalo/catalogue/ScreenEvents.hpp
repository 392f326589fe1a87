#pragma once
// Screen view and screen time events. Unlike the rest of the catalogue their wire form carries
// their typed properties as members of their own ("screenClass", "screenName", "duration") beside
// Event's, and reading them back takes the properties from those members, not from the parameter
// list.
//
// The framework builds both itself: its automatic screen tracking logs a
// VernaloEventOtherScreenView per visible view controller, its screen-time tracker a
// VernaloEventOtherScreenTime per finished span (VernaloEventOtherScreenTime::forVisibleTime). The
// facade, when it logs a VernaloEventOtherScreenView, first hands the current screenClass() and
// screenName() to screen-time tracking and screen recording, then sends it as "tremok_screen_view"
// with `parameters` as built.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <vernalo/Event.hpp>
#include <vernalo/Export.hpp>
#include <vernalo/catalogue/CatalogueEvent.hpp>

namespace vernalo {

// A screen became visible. Wire name "screen_view".
class VERNALO_EXPORT VernaloEventOtherScreenView final : public Event {
 public:
  static constexpr std::string_view kWireName = "screen_view";
  static constexpr std::string_view kShortName = "ScreenView";

  // Sends "screen_name" and "screen_class" always (the empty string included); each replaces the
  // caller's entry of its key. `screenClass` names the screen's implementing class.
  VernaloEventOtherScreenView(std::string screenClass, std::string screenName,
                              const ParameterMap& parameters);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& screenClass() const noexcept { return screenClass_; }
  void setScreenClass(std::string screenClass) { screenClass_ = std::move(screenClass); }
  const std::string& screenName() const noexcept { return screenName_; }
  void setScreenName(std::string screenName) { screenName_ = std::move(screenName); }

 private:
  template <class>
  friend struct WireForm;  // builds a decoded event from its own members

  VernaloEventOtherScreenView(Event&& decoded, std::string screenClass, std::string screenName);

  std::string screenClass_;
  std::string screenName_;
};

// How long a screen stayed visible, in milliseconds. Wire name "screen_time".
class VERNALO_EXPORT VernaloEventOtherScreenTime final : public Event {
 public:
  static constexpr std::string_view kWireName = "screen_time";
  static constexpr std::string_view kShortName = "ScreenTime";
  // The largest whole number of seconds whose milliseconds fit a signed 64-bit integer.
  static constexpr std::int64_t kMaxWholeSeconds = std::numeric_limits<std::int64_t>::max() / 1000;

  // Sends "screen_name", "screen_class" and "duration" (a LongValue of `duration`, 0 and negative
  // values unchanged) always; each replaces the caller's entry of its key. `duration()` is then
  // present.
  VernaloEventOtherScreenTime(std::string screenClass, std::string screenName,
                              std::int64_t duration, const ParameterMap& parameters);

  // What the screen-time tracker logs when the timing of a screen ends: the given class and name,
  // `seconds` as whole milliseconds (millisecondsFromSeconds), no custom parameters.
  static VernaloEventOtherScreenTime forVisibleTime(std::string screenClass, std::string screenName,
                                                    double seconds);

  // The whole seconds of `seconds` times 1000 (12.7 gives 12000). Defined for every input: NaN and
  // negative spans give 0, spans beyond kMaxWholeSeconds (infinity included) give kMaxWholeSeconds
  // whole seconds.
  static std::int64_t millisecondsFromSeconds(double seconds) noexcept;

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& screenClass() const noexcept { return screenClass_; }
  void setScreenClass(std::string screenClass) { screenClass_ = std::move(screenClass); }
  const std::string& screenName() const noexcept { return screenName_; }
  void setScreenName(std::string screenName) { screenName_ = std::move(screenName); }
  std::optional<std::int64_t> duration() const noexcept { return duration_; }
  void setDuration(std::optional<std::int64_t> duration) noexcept { duration_ = duration; }

 private:
  template <class>
  friend struct WireForm;  // builds a decoded event from its own members

  VernaloEventOtherScreenTime(Event&& decoded, std::string screenClass, std::string screenName,
                              std::optional<std::int64_t> duration);

  std::string screenClass_;
  std::string screenName_;
  std::optional<std::int64_t> duration_;
};

}  // namespace vernalo

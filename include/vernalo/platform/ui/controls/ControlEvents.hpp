#pragma once
// The kinds of control events and the states a control shows, as bit sets.

#include <cstdint>

namespace vernalo::platform {

// What happened to a control; an action is registered for a set of these.
enum class ControlEvents : std::uint32_t {
  none = 0,
  touchDown = 1u << 0,
  touchDownRepeat = 1u << 1,
  touchDragInside = 1u << 2,
  touchDragOutside = 1u << 3,
  touchDragEnter = 1u << 4,
  touchDragExit = 1u << 5,
  touchUpInside = 1u << 6,
  touchUpOutside = 1u << 7,
  touchCancel = 1u << 8,
  valueChanged = 1u << 12,
  primaryActionTriggered = 1u << 13,
  editingDidBegin = 1u << 16,
  editingChanged = 1u << 17,
  editingDidEnd = 1u << 18,
  editingDidEndOnExit = 1u << 19,
  allTouchEvents = 0x0FFFu,
  allEditingEvents = 0x000F0000u,
  allEvents = 0xFFFFFFFFu,
};

constexpr ControlEvents operator|(ControlEvents a, ControlEvents b) {
  return static_cast<ControlEvents>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr ControlEvents operator&(ControlEvents a, ControlEvents b) {
  return static_cast<ControlEvents>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
// Whether `set` holds any event of `events`.
constexpr bool containsAny(ControlEvents set, ControlEvents events) {
  return (set & events) != ControlEvents::none;
}

// The state a control shows; titles, colours and images are kept per state. `normal` is the empty
// set.
enum class ControlState : std::uint32_t {
  normal = 0,
  highlighted = 1u << 0,
  disabled = 1u << 1,
  selected = 1u << 2,
  focused = 1u << 3,
};

constexpr ControlState operator|(ControlState a, ControlState b) {
  return static_cast<ControlState>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr ControlState operator&(ControlState a, ControlState b) {
  return static_cast<ControlState>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}

// Where a control's content sits vertically within its bounds.
enum class ControlContentVerticalAlignment { center, top, bottom, fill };
// Where a control's content sits horizontally within its bounds.
enum class ControlContentHorizontalAlignment { center, left, right, fill, leading, trailing };

}  // namespace vernalo::platform

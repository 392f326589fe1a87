#pragma once
// The phase of a touch, as the application delivers touches to a window.

namespace vernalo::platform {

enum class TouchPhase { began, moved, stationary, ended, cancelled };

}  // namespace vernalo::platform

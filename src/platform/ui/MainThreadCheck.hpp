#pragma once
// Views, layers, windows and view controllers are main-thread objects. Their mutating members call
// checkMainThread(), which in test builds (NDEBUG not set, or VERNALO_UI_THREAD_CHECKS defined)
// logs the member and aborts when called on another thread, and costs nothing otherwise.

namespace vernalo::platform {

#if !defined(NDEBUG) || defined(VERNALO_UI_THREAD_CHECKS)
inline constexpr bool kUiThreadChecks = true;
#else
inline constexpr bool kUiThreadChecks = false;
#endif

// Aborts, naming `member`, off the main thread. Called only when kUiThreadChecks.
void failOffMainThread(const char* member);
bool onMainThreadForUi();

inline void checkMainThread(const char* member) {
  if constexpr (kUiThreadChecks) {
    if (!onMainThreadForUi()) failOffMainThread(member);
  }
}

}  // namespace vernalo::platform

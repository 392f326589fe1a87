#pragma once
// The C locale on the calling thread for the span of one call into code that reads the locale for
// numbers (printf's family, strtod, a library that parses or writes reals with them): '.' before
// the decimals and no grouping, whatever locale the host set for the process or the thread.
// uselocale() is per thread, so the host's other threads keep theirs; the thread's own locale
// comes back when the scope ends.
//
//   { const CLocaleOnThisThread c; std::snprintf(text, size, pattern, value); }
//
// Prefer std::to_chars / std::from_chars where they fit (DecimalText.hpp): they read no locale.
// Any thread; not to be moved across threads (it restores the locale of the thread it was made on).

#include <locale.h>

namespace vernalo::platform {

class CLocaleOnThisThread {
 public:
  CLocaleOnThisThread();
  ~CLocaleOnThisThread();
  CLocaleOnThisThread(const CLocaleOnThisThread&) = delete;
  CLocaleOnThisThread& operator=(const CLocaleOnThisThread&) = delete;

 private:
  locale_t previous_;  // locale_t{} when nothing was changed
};

}  // namespace vernalo::platform

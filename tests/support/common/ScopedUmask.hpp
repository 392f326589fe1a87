#pragma once
// The process's file-mode creation mask set for a scope and given back at its end, also when an
// assertion leaves the scope early: a mask left behind would change the mode of every file the
// later tests of the process create.
//
//   { const ScopedUmask mask(0077); ASSERT_TRUE(files->createFolders(deep, 0750).has_value()); }

#include <sys/stat.h>

namespace vernalo::testing {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

}  // namespace vernalo::testing

#pragma once
// libunwind, loaded when crash capture is installed (or a call stack is first asked for) instead
// of at process start: a host without crash capture maps none of it. Crash capture calls the
// unwinder only through the table below; its header gives the types and constants, never a
// link-time reference.
//
// A signal handler never loads anything: it reads the table through loadedUnwindLibrary(), which
// only looks; the table is loaded by the install, before any handler is in place.

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <expected>
#include <string>

// The header renames its entry points (for this architecture, local unwinding only); the members
// and the symbols looked up are the renamed names. unw_getcontext is a function-like macro over
// unw_tdep_getcontext.
#define VERNALO_UNWIND_FUNCTIONS(X) \
  X(unw_backtrace)                  \
  X(unw_get_reg)                    \
  X(unw_init_local)                 \
  X(unw_init_local2)                \
  X(unw_set_caching_policy)         \
  X(unw_step)                       \
  X(unw_tdep_getcontext)

// The unwinder's objects (the address space of this process).
#define VERNALO_UNWIND_OBJECTS(X) X(unw_local_addr_space)

namespace vernalo::platform::detail {

// One pointer per unwinder function or object crash capture uses, named as it (renamed).
struct UnwindLibrary {
#define VERNALO_UNWIND_ENTRY(name) decltype(&::name) name = nullptr;
  VERNALO_UNWIND_FUNCTIONS(VERNALO_UNWIND_ENTRY)
  VERNALO_UNWIND_OBJECTS(VERNALO_UNWIND_ENTRY)
#undef VERNALO_UNWIND_ENTRY
};

// Loads libunwind once per process (later calls answer at once, with the same result). Fails,
// naming the library or function that is missing, when it does not load; nothing is half loaded
// then. Any thread; never from a signal handler.
std::expected<const UnwindLibrary*, std::string> loadUnwindLibrary();

// The table when a loadUnwindLibrary() has succeeded, else null; never loads. Async-signal-safe.
const UnwindLibrary* loadedUnwindLibrary();

}  // namespace vernalo::platform::detail

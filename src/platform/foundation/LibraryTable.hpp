#pragma once
// Filling a table of function pointers from shared libraries opened at run time, for the parts of
// the platform that load a third-party stack on first use instead of at process start (the drawing
// stack, curl): the libraries stay open for the life of the process, and the first library or
// function that is missing is the reason the table is not loaded. Not thread-safe: a table is
// filled once, by whoever loads it first (under a function-local static).

#include <string>
#include <type_traits>

namespace vernalo::platform::detail {

class LibraryTable {
 public:
  // `kind` names the stack in the failure ("the drawing library", "the network library").
  explicit LibraryTable(std::string kind) : kind_(std::move(kind)) {}

  // Opens `soname` (RTLD_NOW, RTLD_LOCAL) for the life of the process; null, with the loader's
  // reason as the failure, when it does not load or after an earlier failure.
  void* open(const char* soname);

  // Points `entry` at `symbol` of the library `handle` (opened as `soname`); on a missing symbol
  // the table fails naming it. Does nothing after a failure.
  template <class Entry>
  void find(void* handle, const char* soname, const char* symbol, Entry& entry) {
    static_assert(std::is_pointer_v<Entry>);
    if (void* address = lookUp(handle, soname, symbol)) entry = reinterpret_cast<Entry>(address);
  }

  // Empty while every library and function was found.
  const std::string& failure() const { return failure_; }

 private:
  void* lookUp(void* handle, const char* soname, const char* symbol);

  std::string kind_;
  std::string failure_;
};

// Ends the process with "vernalo: <what>: <failure>": a table used although it did not load is a
// programming error of the caller.
[[noreturn]] void abortWithoutLibrary(const char* what, const std::string& failure);

}  // namespace vernalo::platform::detail

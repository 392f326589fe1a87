#pragma once
// Filling a table of function pointers from shared libraries opened at run time, for the parts of
// the platform that load a third-party library on first use instead of at process start (the
// drawing stack, curl, ICU, libcrypto, libplist, the unwinder): the libraries stay open for the
// life of the process, and the first library or function that is missing is the reason the table
// is not loaded. Not thread-safe: a table is filled once, by whoever loads it first (under a
// function-local static).

#include <expected>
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

// A table of function pointers as loaded once per process: whole, or empty with the reason.
template <class Table>
struct LoadedLibrary {
  Table table;
  std::string failure;  // empty when loaded

  // The table, or the reason it did not load.
  std::expected<const Table*, std::string> answer() const {
    if (!failure.empty()) return std::unexpected(failure);
    return &table;
  }
  // The table; ends the process naming `what` when it did not load.
  const Table& orAbort(const char* what) const {
    if (!failure.empty()) abortWithoutLibrary(what, failure);
    return table;
  }
};

// Writes a table's failure to the system log at error level, under `category`.
void logLibraryFailure(const char* category, const std::string& failure);

// Fills a `Table` with `fill(LibraryTable&, Table&)`, a LibraryTable of `kind`; the table is
// emptied again when anything was missing (nothing half loaded), and the failure is logged under
// `logCategory` when one is given (for tables whose users degrade instead of failing a call).
template <class Table, class Fill>
LoadedLibrary<Table> loadLibrary(const char* kind, Fill&& fill, const char* logCategory = nullptr) {
  LoadedLibrary<Table> loaded;
  LibraryTable libraries(kind);
  fill(libraries, loaded.table);
  loaded.failure = libraries.failure();
  if (!loaded.failure.empty()) {
    loaded.table = Table{};
    if (logCategory != nullptr) logLibraryFailure(logCategory, loaded.failure);
  }
  return loaded;
}

}  // namespace vernalo::platform::detail

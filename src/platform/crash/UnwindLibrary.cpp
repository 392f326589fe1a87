#include "platform/crash/UnwindLibrary.hpp"

#include <atomic>

#include "platform/foundation/LibraryTable.hpp"

// A name after the header's renaming, as a string: the symbol the library exports.
#define VERNALO_UNWIND_SYMBOL(name) #name

namespace vernalo::platform::detail {
namespace {

// The soname the build's header belongs to (its ABI version).
constexpr const char* kUnwind = "libunwind.so.8";

// What signal handlers read: set once the table is whole, never reset.
std::atomic<const UnwindLibrary*> published{nullptr};

void fill(LibraryTable& libraries, UnwindLibrary& t) {
  void* handle = libraries.open(kUnwind);
  // `name` arrives renamed (its argument is expanded before substitution).
#define VERNALO_UNWIND(name) libraries.find(handle, kUnwind, VERNALO_UNWIND_SYMBOL(name), t.name);
  VERNALO_UNWIND_FUNCTIONS(VERNALO_UNWIND)
  VERNALO_UNWIND_OBJECTS(VERNALO_UNWIND)
#undef VERNALO_UNWIND
}

const LoadedLibrary<UnwindLibrary>& loadedOnce() {
  // Never destroyed: a crash may be handled while the process exits.
  static const auto* const loaded = [] {
    const auto* made =
        new LoadedLibrary<UnwindLibrary>(loadLibrary<UnwindLibrary>("the unwinder", fill));
    if (made->failure.empty()) published.store(&made->table, std::memory_order_release);
    return made;
  }();
  return *loaded;
}

}  // namespace

std::expected<const UnwindLibrary*, std::string> loadUnwindLibrary() {
  return loadedOnce().answer();
}

const UnwindLibrary* loadedUnwindLibrary() { return published.load(std::memory_order_acquire); }

}  // namespace vernalo::platform::detail

#include "platform/foundation/PlistLibrary.hpp"

#include "platform/foundation/LibraryTable.hpp"

namespace vernalo::platform::detail {
namespace {

// The soname the build's header belongs to (its ABI version).
constexpr const char* kPlist = "libplist-2.0.so.3";

void fill(LibraryTable& libraries, PlistLibrary& t) {
  void* handle = libraries.open(kPlist);
#define VERNALO_PLIST(name) libraries.find(handle, kPlist, #name, t.name);
  VERNALO_PLIST_FUNCTIONS(VERNALO_PLIST)
#undef VERNALO_PLIST
}

const LoadedLibrary<PlistLibrary>& loadedOnce() {
  // Never destroyed: property lists may still be read on other threads while the process exits.
  static const auto* const loaded = new LoadedLibrary<PlistLibrary>(
      loadLibrary<PlistLibrary>("the property-list library", fill, "PropertyList"));
  return *loaded;
}

}  // namespace

std::expected<const PlistLibrary*, std::string> loadPlistLibrary() { return loadedOnce().answer(); }

const PlistLibrary& plistLibrary() {
  // Unreachable unless a node exists without libplist: a programming error.
  return loadedOnce().orAbort("a property list without the property-list library");
}

}  // namespace vernalo::platform::detail

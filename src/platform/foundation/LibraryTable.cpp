#include "platform/foundation/LibraryTable.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "platform/log/SystemLog.hpp"

namespace vernalo::platform::detail {
namespace {

std::string lastLoaderError() {
  const char* text = dlerror();
  std::string error = text != nullptr ? text : "unknown loader error";
  // The loader keeps the message in a buffer of this thread until dlerror() is asked again; asked
  // once more, it frees it, so a thread that outlives the failure holds no loader memory.
  (void)dlerror();
  return error;
}

}  // namespace

void* LibraryTable::open(const char* soname) {
  if (!failure_.empty()) return nullptr;
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) failure_ = kind_ + " " + soname + " does not load: " + lastLoaderError();
  return handle;
}

void* LibraryTable::lookUp(void* handle, const char* soname, const char* symbol) {
  if (!failure_.empty() || handle == nullptr) return nullptr;
  void* address = dlsym(handle, symbol);
  if (address == nullptr) failure_ = kind_ + " " + soname + " lacks " + symbol;
  return address;
}

void logLibraryFailure(const char* category, const std::string& failure) {
  Logger("Vernalo", category).log(LogType::error, failure);
}

void abortWithoutLibrary(const char* what, const std::string& failure) {
  std::fprintf(stderr, "vernalo: %s: %s\n", what, failure.c_str());
  std::abort();
}

}  // namespace vernalo::platform::detail

// A host that loads the SDK only at run time, as a program with plug-ins or a language binding
// does: it links neither libVernaloSDK.so nor the plug-in, and loads them with dlopen.
//
//   vernalo-plugin-host <plug-in> <library> <order> <base URL> <app folder> <events>
//
//   plugin            loads the plug-in (tests/host/HostPlugin.cpp), which brings the library in
//   library-first     loads the library itself first (and finds its facade's entry in it), then
//                     the plug-in
//
// It runs the plug-in's entry (start, events answered and delivered, stop; its events are named
// after <order>), unloads what it loaded with dlclose, and returns the entry's status. One line per
// step on stdout; a refused load names the loader's reason.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Vernalo::shared(), as the library exports it.
constexpr const char* kFacadeEntry = "_ZN7vernalo7Vernalo6sharedEv";

void* load(const char* path) {
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::printf("host: cannot load %s: %s\n", path, ::dlerror());
  } else {
    std::printf("host: loaded %s\n", path);
  }
  std::fflush(stdout);
  return handle;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: %s <plug-in> <library> <plugin|library-first> <base URL> <app folder> "
                 "<events>\n",
                 argv[0]);
    return 2;
  }
  const std::string order = argv[3];
  void* library = nullptr;
  if (order == "library-first") {
    library = load(argv[2]);
    if (library == nullptr) return 1;
    if (::dlsym(library, kFacadeEntry) == nullptr) {
      std::printf("host: the library has no %s\n", kFacadeEntry);
      return 1;
    }
  }
  void* plugin = load(argv[1]);
  if (plugin == nullptr) return 1;
  using Run = int (*)(const char*, const char*, const char*, int);
  auto run = reinterpret_cast<Run>(::dlsym(plugin, "vernalo_plugin_run"));
  if (run == nullptr) {
    std::printf("host: the plug-in has no entry\n");
    return 1;
  }
  std::fflush(stdout);
  const int status = run(argv[4], argv[5], order.c_str(), std::atoi(argv[6]));
  if (::dlclose(plugin) != 0 || (library != nullptr && ::dlclose(library) != 0)) {
    std::printf("host: dlclose failed: %s\n", ::dlerror());
    return 1;
  }
  std::printf("host: unloaded, the plug-in's run returned %d\n", status);
  return status;
}

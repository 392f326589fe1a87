#include "platform/foundation/Sandbox.hpp"

#include <errno.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileSystem.hpp"

namespace vernalo::platform {

namespace {

struct State {
  std::mutex mutex;
  Sandbox::Path root;  // empty: the default
  std::atomic<std::uint64_t> generation{0};
};

State& state() {
  static auto* s = new State();  // never destroyed: used from threads that outlive main
  return *s;
}

Sandbox::Path ensured(Sandbox::Path path) {
  const auto fileSystem = FileSystem::shared();
  const auto existing = fileSystem->status(path);
  if (!existing || existing->kind != FileKind::directory) {
    (void)fileSystem->createFolders(path, kOwnerOnlyDirectoryMode);
  }
  return path;
}

}  // namespace

Sandbox::Path Sandbox::defaultRoot() {
  Path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = Path(home) / ".local" / "share";
  } else {
    base = "/tmp";
  }
  std::string app;
  if (auto id = Bundle::main()->bundleIdentifier()) app = *id;
  if (app.empty() || app.find('/') != std::string::npos || app == "." || app == "..") {
    app = program_invocation_short_name;
  }
  if (app.empty()) app = "Vernalo";
  return base / app;
}

Sandbox::Path Sandbox::root() {
  {
    std::lock_guard lock(state().mutex);
    if (!state().root.empty()) return state().root;
  }
  return defaultRoot();
}

Sandbox::Path Sandbox::installedRoot() {
  std::lock_guard lock(state().mutex);
  return state().root;
}

void Sandbox::setRoot(const Path& root) {
  std::lock_guard lock(state().mutex);
  state().root = root;
  state().generation.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t Sandbox::generation() { return state().generation.load(std::memory_order_acquire); }

Sandbox::Path Sandbox::documents() { return ensured(root() / "Documents"); }
Sandbox::Path Sandbox::library() { return ensured(root() / "Library"); }
Sandbox::Path Sandbox::caches() { return ensured(root() / "Library" / "Caches"); }
Sandbox::Path Sandbox::applicationSupport() {
  return ensured(root() / "Library" / "Application Support");
}
Sandbox::Path Sandbox::preferences() { return ensured(root() / "Library" / "Preferences"); }

}  // namespace vernalo::platform

// A host that links libVernaloSDK.so (and its platform) and never uses it: what the SDK costs a
// program that carries it, at start and resident, before it does anything.
#include <vernalo/VernaloHost.hpp>

int main() {
  // Taken, not called: the host really depends on the library (the linker keeps it).
  bool (*volatile isMain)() = &vernalo::VernaloHost::isMainThread;
  return isMain == nullptr ? 1 : 0;
}

// Fontconfig keeps its patterns and configuration through offsets rather than pointers, so the leak
// checker cannot see that the font caches (held for the life of the process by the text machinery)
// are still referenced. Reports whose allocation passes through fontconfig are therefore not leaks.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

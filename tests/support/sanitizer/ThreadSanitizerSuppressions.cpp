// What ThreadSanitizer cannot judge in the libraries the test programs use that are not built for
// it. Linked into every test program (one definition per program); read only by a ThreadSanitizer
// runtime. Every line of the SDK and of the tests' own code stays checked.
//
// The test collector's server library: its function-local statics (the regular expressions it makes
// on first use on a connection thread) are read on the fast path without a visible guard, so their
// first use on another thread looks like a race. Accesses it makes through the sanitizer's
// interceptors are left unchecked; its locks are still seen. One consequence: the library closes
// its sockets unseen, while the TLS reads it makes through OpenSSL are seen, so when a test later
// opens a file or folder under the same descriptor number the stale read looks like a race on the
// descriptor. OpenSSL is not instrumented either: the only accesses the sanitizer sees from it are
// such interceptor calls, so reports naming it are dropped.
//
// The text engine (pango over fontconfig, glib and cairo): pango starts a worker thread of its own
// that loads fontconfig's configuration and hands the result back through glib's mutexes, which
// are futexes of glib's own the sanitizer does not see. What the two threads pass between them
// (fontconfig's patterns, pango's font maps) therefore looks unordered. The accesses those
// libraries make through the interceptors (allocation, copies, frees) are left unchecked; the
// SDK's own calls into them are still checked on the SDK's side, as is every lock the SDK holds
// around them.
//
// The C library's time zone set-up: it copies and frees the TZ text under a lock of its own, which
// the sanitizer does not see, so two threads formatting local times look unordered. Its message
// catalogs likewise: under a host's locale an error's text is looked up in them, and the lookup
// grows their table under a lock of the library's own.
//
// The descriptor host closes 0-2 and keeps writing to them while the SDK opens files, as a
// daemon-like host does: a file may hold one of those numbers for an instant, which is the race the
// end-to-end test stages (and proves harmless), not one of the SDK's.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n"
         "race:libcrypto.so\n"
         "called_from_lib:libpango-1.0.so\n"
         "called_from_lib:libpangoft2-1.0.so\n"
         "called_from_lib:libpangocairo-1.0.so\n"
         "called_from_lib:libglib-2.0.so\n"
         "called_from_lib:libgobject-2.0.so\n"
         "called_from_lib:libfontconfig.so\n"
         "called_from_lib:libcairo.so\n"
         "race:tzset_internal\n"
         "race:_nl_find_msg\n"
         "race:writeHostLines\n";
}

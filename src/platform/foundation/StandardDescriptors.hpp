#pragma once
// No descriptor of the SDK's ever holds 0, 1 or 2. A host may close its standard descriptors (a
// daemon often closes 0, 1 and 2) before the start or at any moment after it, and keep writing to
// standard output and error. open() and socket() answer the lowest free number, so an SDK file or
// socket opened then would take a standard number, and the host's lines (the SDK's own log lines
// too) would land in it: inside a queue record, a store's file, a connection.
//
// Every site of the SDK that gets a descriptor from the kernel (a file, a folder, a socket, a
// netlink socket, a pipe…) hands it to offStandardDescriptors() at once, or opens through
// openOffStandardDescriptors(): a descriptor that came back as 0, 1 or 2 is moved above 2 and
// /dev/null put on its number, which from then on stands in for the host's closed stream.
// Descriptors made inside a library (curl's wake-up pair, see src/platform/net/CurlDescriptors.hpp)
// are not the SDK's to move; takeClosedStandardDescriptors() at the start and before each
// connection keeps them off the standard numbers while the host leaves those closed.

#include <sys/types.h>

namespace vernalo::platform {

// Puts /dev/null (read-write, kept across exec like any standard descriptor) on each of 0, 1 and 2
// that is closed; leaves open ones alone. Called at the start and before each connection; the
// common case, all three open, costs three fcntl calls. A descriptor another thread takes
// meanwhile is left to it. Any thread; never fails (without /dev/null nothing changes).
void takeClosedStandardDescriptors();

// What a descriptor handed to offStandardDescriptors() holds.
enum class NewDescriptor {
  // Anything else: a file opened to be read, a folder, a socket.
  kept,
  // A regular file the caller has just created (O_CREAT | O_EXCL, O_TMPFILE) and not written yet.
  emptyFile,
};

// Takes `fd`, just answered by the kernel to the calling thread (the result of open, socket,
// pipe…), and answers the descriptor to use instead: `fd` itself when it is above 2 or negative
// (errno as the opening call left it); otherwise a duplicate above 2, close-on-exec, with /dev/null
// (read-write, inherited across exec as a standard descriptor is) put on the low number in one
// step, so the host's later reads and writes there reach nothing of the SDK's. Only that number is
// ever replaced: the caller got it from the kernel, so no other thread holds it.
//
// While the file held the low number the host may have written to it (or read from it): a regular
// file is rewound, and an `emptyFile` is cut back to empty. Without /dev/null the low number is
// closed again. When no number above 2 is free (the descriptor limit), the low one is closed and
// -1 answered with errno EMFILE: the caller fails as if the open had.
//
// Any thread; async-signal-safe (system calls only), so a crash handler may use it.
int offStandardDescriptors(int fd, NewDescriptor what = NewDescriptor::kept);

// open(path, flags, mode) through offStandardDescriptors(): a file the call creates (O_CREAT with
// O_EXCL, or O_TMPFILE) counts as an emptyFile. The caller passes O_CLOEXEC as for any descriptor
// of the SDK's. -1 with errno on failure. Any thread; async-signal-safe.
int openOffStandardDescriptors(const char* path, int flags, mode_t mode = 0);

}  // namespace vernalo::platform

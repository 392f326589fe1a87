#pragma once
// Writing text from a signal handler: into fixed buffers, formatted by hand, flushed with write(2).
// Nothing here allocates, takes a lock or uses stdio, so a crash handler may use all of it.

#include <limits.h>
#include <ctime>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vernalo::platform {

// Buffered JSON-ish output to a file descriptor. A failed write is remembered and ends the output.
class SafeWriter {
 public:
  explicit SafeWriter(int fd) : fd_(fd) {}
  ~SafeWriter() { flush(); }
  SafeWriter(const SafeWriter&) = delete;
  SafeWriter& operator=(const SafeWriter&) = delete;

  bool failed() const { return failed_; }

  void bytes(const char* data, std::size_t length);
  void text(const char* data);
  void unsignedNumber(std::uint64_t value);
  void number(std::int64_t value);
  // Lower-case hexadecimal without leading zeros.
  void hexNumber(std::uint64_t value);
  // A JSON string holding the lower-case hexadecimal of `length` bytes.
  void hexString(const char* data, std::size_t length);
  // `value` in exactly `width` decimal digits (at most 8), zero-padded.
  void padded(std::uint64_t value, int width);
  // A JSON string "yyyy-MM-ddTHH:mm:ss.SSSZ" of a UTC instant.
  void timestamp(const timespec& now);
  void flush();

 private:
  int fd_;
  char buffer_[8192];
  std::size_t used_ = 0;
  bool failed_ = false;
};

// A path assembled in a fixed buffer; too long a path is marked, not cut.
class PathBuffer {
 public:
  void add(const char* text, std::size_t length);
  void add(const char* text);
  void add(const std::string& text) { add(text.data(), text.size()); }
  void addNumber(std::int64_t value);
  const char* c_str() const { return path_; }
  bool overflow() const { return overflow_; }

 private:
  char path_[PATH_MAX] = {};
  std::size_t length_ = 0;
  bool overflow_ = false;
};

}  // namespace vernalo::platform

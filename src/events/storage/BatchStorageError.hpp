#pragma once
// Failures of the event queue: its own error cases, or a file error of the platform passed on
// unchanged.

#include <optional>
#include <string>
#include <variant>

#include "platform/foundation/FileSystem.hpp"

namespace vernalo {

struct BatchStorageError {
  enum class Kind {
    storageDirectoryCreationFailed,
    eventEncodingFailed,
    eventDecodingFailed,
    fileWriteFailed,
    fileReadFailed,
    eventNotFound,
    corruptedEventFile,
    // A queue operation was called from inside one of the queue's own operations (it could never
    // start); refused instead of waiting for ever.
    reentrantCall,
  };

  Kind kind = Kind::eventNotFound;
  std::string cause;  // description of the carried error; empty for cases that carry none
  // The file system's own error where one is carried (fileWriteFailed: its errno, ENOSPC for a
  // full disk, and the path).
  std::optional<platform::FileError> fileError;

  // The case's text followed by the carried error, e.g. "Failed to encode event: <cause>".
  std::string description() const;
  bool operator==(const BatchStorageError&) const = default;
};

// What a failing queue operation reports.
using BatchStorageFailure = std::variant<BatchStorageError, platform::FileError>;

std::string describe(const BatchStorageFailure& failure);

}  // namespace vernalo

/*
 * Turns a queue failure into text for a reader: the queue's own error gives a fixed phrase for its
 * kind, with the carried cause appended where the phrase ends in a colon, and a platform file
 * error gives its own message unchanged.
 */
#include "events/storage/BatchStorageError.hpp"

namespace vernalo {

std::string BatchStorageError::description() const {
  switch (kind) {
    case Kind::storageDirectoryCreationFailed:
      return "Failed to create storage directory: " + cause;
    case Kind::eventEncodingFailed:
      return "Failed to encode event: " + cause;
    case Kind::eventDecodingFailed:
      return "Failed to decode event: " + cause;
    case Kind::fileWriteFailed:
      return "Failed to write event file: " + cause;
    case Kind::fileReadFailed:
      return "Failed to read event file: " + cause;
    case Kind::eventNotFound:
      return "Event not found in storage";
    case Kind::corruptedEventFile:
      return "Event file is corrupted";
    case Kind::reentrantCall:
      return "Event queue called from inside one of its own operations";
  }
  // Reached only if kind holds a value outside the enumeration.
  return "Event queue error";
}

std::string describe(const BatchStorageFailure& failure) {
  if (const auto* own = std::get_if<BatchStorageError>(&failure)) return own->description();
  return std::get<platform::FileError>(failure).message;
}

}  // namespace vernalo

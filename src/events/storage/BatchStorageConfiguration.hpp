#pragma once

#include <cstdint>
#include <string>

namespace vernalo {

inline constexpr std::int64_t kDefaultMaxStorageSize = 10485760;  // bytes of record files
inline constexpr const char* kBatchStorageDirectoryName = "VernaloBatchedEvents";
inline constexpr const char* kBatchEventFileExtension = "bevent";
inline constexpr double kBatchStorageCleanupInterval = 3600.0;  // seconds between clean-ups

// Limits and names of one event store. The shared store uses the defaults.
struct BatchStorageConfiguration {
  std::int64_t maxStorageSize = kDefaultMaxStorageSize;  // the byte cap of admission
  double maxEventAge = 604800;  // held, not consulted: a record expires at its own expiresAt
  int evictionBatchSize = 50;   // held, not consulted: eviction removes one record at a time
  std::string storageDirectoryName = kBatchStorageDirectoryName;  // folder under Caches
  std::string eventFileExtension = kBatchEventFileExtension;      // without the dot, case-sensitive
};

}  // namespace vernalo

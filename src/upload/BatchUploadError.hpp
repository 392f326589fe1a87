#pragma once
// Why an upload run of the current lane reported no processed batch. Each case has one fixed text,
// the one the run's failure is logged and counted with.

#include <string>

namespace vernalo {

enum class BatchUploadError {
  noEvents,  // nothing to send: no lane, or the run's first selection was empty
  noToken,   // the session gate has no open session token
  kept,      // the sender kept the batch for a later try
  offline,   // the sender kept the batch because the device had no internet connection
};

// "No events available for upload", "Authentication token not available", "The batch stays queued
// for the next trigger", "Offline: the batch stays queued".
std::string errorDescription(BatchUploadError error);

}  // namespace vernalo

/*
 * Maps the reason a run ended without a processed batch to its fixed text; a value outside the
 * listed cases falls through the switch to the noEvents text.
 */
#include "upload/BatchUploadError.hpp"

namespace vernalo {

std::string errorDescription(BatchUploadError error) {
  switch (error) {
    case BatchUploadError::noEvents:
      return "No events available for upload";
    case BatchUploadError::noToken:
      return "Authentication token not available";
    case BatchUploadError::kept:
      return "The batch stays queued for the next trigger";
    case BatchUploadError::offline:
      return "Offline: the batch stays queued";
  }
  return "No events available for upload";
}

}  // namespace vernalo

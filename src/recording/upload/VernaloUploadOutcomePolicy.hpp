#pragma once
// What becomes of the records of one batch once its upload has settled, or when it is put off
// without an answer: which files are deleted and which stay queued, which telemetry counts are
// added, whether the pass goes on, whether size-triggered sends are held, and how a batch that was
// too large is split. Pure functions: no clock, file or lock is read. Any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/upload/VernaloShotsUpload.hpp"
#include "recording/upload/VernaloUploadCounter.hpp"

namespace vernalo {

struct VernaloUploadOutcomePolicy {
  // How an answer is read.
  enum class Disposition {
    delivered,     // the server took the records
    terminal,      // the server refused the records for good
    unauthorized,  // the server refused the authorisation
    split,         // the request was too large
    retry,         // the records may succeed later
  };

  struct Fate {
    VernaloScreenRecordingTelemetry::UploadResult result;
    std::vector<std::string> deleted;            // delete from the queue now
    std::vector<std::string> kept;               // stay queued
    std::vector<VernaloUploadCounter> counters;  // to add, in this order
    std::int64_t attempts = 0;                   // the upload's answered sends
    bool continueDraining = false;               // go on with the next batch of the pass
    bool holdsSizeTriggeredSends = false;  // hold size-triggered passes until another is admitted
    // Not empty: the batch is replaced by one batch per list, sent in order.
    std::vector<std::vector<std::string>> split;

    bool operator==(const Fate&) const = default;
  };

  // 2xx delivered; 401 unauthorized; 408 and 429 retry; 413 split; any other 4xx terminal; any
  // other status retry; a transport failure (offline or not) retry; over the bundle cap split.
  static Disposition classify(const VernaloShotsAnswer& answer);

  // The fate of `filenames` after `answer`, with `sends` answered sends, on `path`:
  //   offline transport failure  deferred: all kept, the pass ends, nothing held;
  //   delivered                  sent: all deleted, the pass goes on;
  //   unauthorized, retry        requeued: all kept, the pass ends, size-triggered sends held;
  //   split with 2 or more files split: all kept, halves to send next, the pass goes on;
  //   split of fewer, terminal   terminal: all deleted and counted dropped as "terminal", the pass
  //                              ends.
  // Every fate carries one "screen_recording_upload_batch_total" count ("result", "path"), after
  // the drop count of a terminal fate.
  static Fate fate(const std::vector<std::string>& filenames, const VernaloShotsAnswer& answer,
                   std::int64_t sends, VernaloUploadPath path);

  // The fate of a batch put off without an answer (offline, Wi-Fi only): deferred, all kept, the
  // pass ends, nothing held.
  static Fate deferred(const std::vector<std::string>& filenames, std::int64_t sends,
                       VernaloUploadPath path);

  // The first floor(n/2) names and the remaining ceil(n/2), in the given order.
  static std::pair<std::vector<std::string>, std::vector<std::string>> halve(
      const std::vector<std::string>& filenames);
};

}  // namespace vernalo

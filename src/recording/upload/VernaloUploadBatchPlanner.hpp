#pragma once
// Decides, for one lane's upload queue, which stored records are evicted for good and how the
// others are cut into upload batches. Pure functions: no file, clock or lock is read (the time
// comes in with the caps) and the same input always gives the same plan.
//
// A plan keeps:
//   - one recording per batch (one POST carries one recording);
//   - at most 50 records per batch of a wireframe recording, 10 for a screenshot recording or one
//     whose records declare no mode;
//   - within a batch, consecutive records of one host-state session, in capture order;
//   - batches in order of their recording's oldest record;
//   - with caps: records older than the age limit, beyond the record count or beyond the byte
//     count evicted, oldest first;
//   - records whose stored state is not final evicted as unreadable;
//   - no batch for a recording that still has a file in flight.
//
// Planning is linear in the queue apart from one stable sort. Any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recording/control/VernaloScreenRecordingEnums.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/upload/VernaloShotsUpload.hpp"
#include "recording/upload/VernaloUploadCounter.hpp"

namespace vernalo {

struct VernaloUploadBatchPlanner {
  // One file of the queue as the drain controller describes it.
  struct QueueEntry {
    std::string filename;  // recording id, "_", uuidv7, ".json"
    std::int64_t byteSize = 0;
    std::optional<VernaloScreenRecordingMode> declaredMode;  // when known
    std::optional<std::string> stateSessionId;  // the stored state's session id, when known
    bool sessionInherited = false;  // that session id is inherited and not yet confirmed
    bool waiting = false;           // still in a buffer: never sent
    std::optional<std::string> lane;

    bool operator==(const QueueEntry&) const = default;
  };

  // The eviction limits and the time they are judged at.
  struct Caps {
    std::int64_t nowMs = 0;  // ms since 1970-01-01 UTC
    std::int64_t maxAgeHours = 0;
    std::int64_t maxRecords = 0;
    std::int64_t maxBytes = 0;

    bool operator==(const Caps&) const = default;
  };

  struct Drop {
    std::string filename;
    VernaloScreenRecordingTelemetry::RecordDropReason reason;

    bool operator==(const Drop&) const = default;
  };

  struct Batch {
    std::string recordingId;
    std::vector<std::string> filenames;  // in sending order
    std::optional<VernaloScreenRecordingMode> mode;

    bool operator==(const Batch&) const = default;
  };

  struct Plan {
    std::vector<Batch> batches;  // in sending order
    std::vector<Drop> dropped;   // in eviction order
    std::vector<VernaloUploadCounter> counters;

    bool operator==(const Plan&) const = default;
  };

  static constexpr std::size_t kWireframeBatchSize = 50;
  static constexpr std::size_t kScreenshotBatchSize = 10;
  static constexpr std::int64_t kMillisecondsPerHour = 3'600'000;

  // Plans `queue` (any order). Entries whose name is no record file name are skipped (neither
  // batched nor dropped). Candidates are taken in capture order (the name's uuidv7 part, ties by
  // the whole name); with `runsCaps` the age, count and byte caps evict, in that order ("age_cap",
  // "count_cap", "byte_cap"); then waiting records and, with a `lane`, records of another lane (or
  // none) are left out; sendable records whose state is inherited or has an empty session id are
  // dropped as "unreadable"; the rest is batched recording by recording. A recording with a file in
  // `inFlight` gets no batch. `path` does not change the plan. The counters are one
  // "screen_recording_records_dropped_total" count per drop reason, in order of first occurrence.
  static Plan plan(const std::vector<QueueEntry>& queue, const Caps& caps,
                   const std::set<std::string>& inFlight, VernaloUploadPath path,
                   const std::optional<std::string>& lane, bool runsCaps);

  // Ends the batch at `index` before `filename` and re-packs the rest of that recording: the tail
  // (from `filename` on, followed by the file names of the directly following batches of the same
  // recording) is cut into pieces of the batch size of the batch's mode, without regard to state
  // sessions. `index` must lie within `batches`. A batch without `filename`, or whose first file it
  // is, leaves the list unchanged.
  static std::vector<Batch> cut(const std::vector<Batch>& batches, std::size_t index,
                                const std::string& filename);

  // The batch size of a mode: 50 for wireframe, else 10.
  static std::size_t batchSize(const std::optional<VernaloScreenRecordingMode>& mode);

  // The capture time in milliseconds that a uuidv7 text declares: its first 13 characters are 8
  // hexadecimal digits (either case), "-", 4 more; none otherwise.
  static std::optional<std::int64_t> captureTimeMs(const std::string& timeOrderKey);
};

}  // namespace vernalo

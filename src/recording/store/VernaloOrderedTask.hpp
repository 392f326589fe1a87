#pragma once
// One unit of work of a record store, run in hand-in order on the store's "io" queue: a record
// write (which waits for its host-state sample) or any other task (ready at once). Every field is
// guarded by the owning store's order lock.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "json/Json.hpp"
#include "recording/capture/VernaloScreenRecordingEnvelope.hpp"

namespace vernalo {

class VernaloScreenRecordingRecordStore;

// A record as captured, or read back from its waiting file (with that file's name).
struct BuiltRecord {
  VernaloScreenRecordingEnvelope envelope;
  VernaloScreenRecordingRecordStamp stamp;
  // The privacy it was made under, written with it as the record's "privacy" object (none: the
  // record carries none and is judged as a record of an older version).
  std::optional<json::Json> privacy;
};
struct ReadBackRecord {
  json::Json object;
  std::string name;
};
using PendingRecord = std::variant<BuiltRecord, ReadBackRecord>;

// One call of the host's state sampler, shared by the record writes handed in within 1.0 s.
struct SampleAsk {
  double askedAt = 0;                  // sample-clock uptime, seconds
  std::uint64_t erasuresAtAsk = 0;     // an answer after a later erasure is ignored
  std::uint64_t memoryGeneration = 0;  // the memory's forgets: a full answer is remembered only
                                       // while unchanged
  bool answered = false;
  std::optional<std::string> full;  // the answer when it is a full state
};

struct OrderedTask {
  // The body of a task that is not a record write; receives the sampled state (always none).
  using Body = std::function<void(const std::optional<std::string>&)>;

  // Any other task: ready at once.
  OrderedTask(bool survivesErasure, Body body)
      : run(std::move(body)), isRecordWrite(false), ready(true), survivesErasure(survivesErasure) {}
  // A record write, which keeps its store alive while it waits.
  OrderedTask(PendingRecord pending, std::shared_ptr<VernaloScreenRecordingRecordStore> store)
      : record(std::move(pending)),
        owner(std::move(store)),
        isRecordWrite(true),
        ready(false),
        survivesErasure(false) {}

  Body run;
  std::optional<PendingRecord> record;           // while the record is held in memory
  std::optional<std::filesystem::path> spilled;  // its waiting file after a spill
  std::shared_ptr<VernaloScreenRecordingRecordStore> owner;
  const bool isRecordWrite;
  bool ready;
  std::optional<std::string> sampled;
  std::shared_ptr<SampleAsk> ask;
  const bool survivesErasure;
  bool waitsForAnyFullState = false;
  double waitingSince = 0;  // uptime when it began to wait for any full state
  bool discarded = false;
};

}  // namespace vernalo

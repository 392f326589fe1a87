#pragma once
// Sends one batch of queued requests of one lane and settles the answer against the lane's event
// queue: the events are removed when the service took them, kept for a later try when the failure
// is passing, and refused (removed for good, counted as "terminal" drops) when the service will
// never take them. The only component that sends queued requests; each caller selects its batch
// itself, excluding the ids its VernaloEventsInFlight holds, and makes one sender per batch.
//
// A batch goes out as one bundle (BatchMessages, POST "/sdk/ingest/bundles" with the four batch
// headers), or, with `direct`, as the one request it was queued from, to its own endpoint with its
// own body.
//
// Answers, by HTTP status: 2xx removes (on the current lane's channel the body's common fields
// are applied first); 401, 408, 429, every status below 200, 3xx and 5xx keep; 413 splits the
// batch in halves (a single event is refused); every other 4xx refuses. A transport error keeps
// (offline only for not-connected). The sender never retries by itself.
//
// Events that cannot be carried are refused before the send, each with a log line and a "terminal"
// drop, and the rest of the batch goes: a payload that is not one JSON object or array, a message
// whose texts are not valid UTF-8, and a single event of kBundleCap payload bytes or more.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "events/storage/BatchStorage.hpp"
#include "upload/VernaloEventsInFlight.hpp"
#include "upload/VernaloLaneChannel.hpp"

namespace vernalo {

class VernaloEventBatchOutcome {
 public:
  enum class Kind { delivered, refused, kept };

  // The service accepted the batch; its events are gone from the queue.
  static VernaloEventBatchOutcome delivered(std::int64_t count) {
    return {Kind::delivered, count, false};
  }
  // The batch can never be accepted; its events are gone and counted as dropped.
  static VernaloEventBatchOutcome refused(std::int64_t count) {
    return {Kind::refused, count, false};
  }
  // Nothing was settled; the events stay queued. `offline`: the device had no connection.
  static VernaloEventBatchOutcome kept(bool offline) { return {Kind::kept, 0, offline}; }

  Kind kind() const { return kind_; }
  std::int64_t count() const { return count_; }
  bool offline() const { return offline_; }
  // "delivered(count: 3)", "refused(count: 1)", "kept(offline: true)".
  std::string description() const;

  bool operator==(const VernaloEventBatchOutcome&) const = default;

 private:
  VernaloEventBatchOutcome(Kind kind, std::int64_t count, bool offline)
      : kind_(kind), count_(count), offline_(offline) {}
  Kind kind_;
  std::int64_t count_;
  bool offline_;
};

// One instance per batch run, made memberwise by its caller.
struct VernaloEventBatchSender {
  using Done = std::function<void(VernaloEventBatchOutcome)>;

  // A single event whose payload has this many bytes or more is never sent.
  static constexpr std::int64_t kBundleCap = 10'485'760;

  // Needs its lane transports, whose metrics count the upload triggers and the refused events.
  VernaloLaneChannel channel;
  BatchStorageProtocol& storage;
  // The ids in flight every sender of the process shares (the composition root's).
  VernaloEventsInFlight& inFlight;
  std::string trigger;  // "x-tremok-upload-trigger", counted in the pipeline metrics
  bool direct = false;
  std::uint64_t sentInEpoch = 0;  // the session gate's configuration epoch when the run began

  // The only entry. Claims the batch's ids in `inFlight` (events another sender holds
  // are left out of this send and untouched) and releases them when the batch is settled, whatever
  // the outcome. `done` runs exactly once: on the caller's thread when the batch is settled before
  // any request goes out, otherwise on the thread on which the lane pipeline answers. An empty
  // batch answers delivered(count: 0) at once; a batch wholly held by other senders kept(offline:
  // false). When only part of a batch could be carried, the outcome counts the part sent. Removal
  // from the queue blocks the thread that settles. The ids are marked sent in `inFlight` when the
  // request is handed to the channel's transport (past the session gate), and answered as soon as
  // the transport reads an answer that ends the send (taken, or refused for good), until their
  // removal is done and they are released.
  void send(std::vector<BatchableEvent> events, Done done) const;
};

}  // namespace vernalo

/*
 * Sends one batch of queued events and turns the answer into one of three outcomes. The path runs
 * from the entry that claims the ids, through a run object that builds the bundle or the single
 * direct request, into the lane's pipeline, and back to a settle step that removes, splits or
 * releases the events. The claim is held across these steps, so a way out that forgot to release
 * it would leave the events in flight and out of later selections. Release comes before the
 * callback, so whoever reacts to the outcome can select and claim again at once.
 */
#include "upload/VernaloEventBatchSender.hpp"

#include <utility>

#include "api/Endpoint.hpp"
#include "api/ErrorMapper.hpp"
#include "core/log/SdkLogger.hpp"
#include "pipeline/AnswerRules.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/QueuedAnswer.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/net/PlatformError.hpp"
#include "upload/BatchMessages.hpp"
#include "upload/UploadClientHooks.hpp"
#include "upload/VernaloEventsInFlight.hpp"
#include "upload/VernaloLaneHost.hpp"

namespace vernalo {
namespace {

using Events = std::vector<BatchableEvent>;
using Done = VernaloEventBatchSender::Done;

constexpr const char* kDropReason = "terminal";

std::vector<platform::Uuid> idsOf(const Events& events) {
  std::vector<platform::Uuid> ids;
  ids.reserve(events.size());
  for (const BatchableEvent& event : events) ids.push_back(event.id);
  return ids;
}

std::int64_t countOf(const Events& events) { return static_cast<std::int64_t>(events.size()); }

// One send of a batch (and of the halves a 413 makes of it). Held by the pipeline runs it starts;
// it keeps no state between answers beyond the sender's own fields.
class Run : public std::enable_shared_from_this<Run> {
 public:
  explicit Run(const VernaloEventBatchSender& sender) : sender_(sender) {}

  // Sends events whose ids this run holds in flight.
  void sendClaimed(Events events, Done done) {
    // The cap is tested for a lone event only, and with >=: a payload of 10,485,760 bytes is
    // refused, one of 10,485,759 goes out. Larger batches are not measured here. If the service
    // answers 413, their halves come back through this method, so an oversized event is caught
    // once a split has isolated it.
    if (events.size() == 1 && static_cast<std::int64_t>(events.front().payload.size()) >=
                                  VernaloEventBatchSender::kBundleCap) {
      refuse(events, "a single event over the bundle cap");
      done(VernaloEventBatchOutcome::refused(1));
      return;
    }
    if (sender_.direct) {
      sendDirect(std::move(events), std::move(done));
      return;
    }
    sendBundle(std::move(events), std::move(done));
  }

 private:
  void sendBundle(Events events, Done done) {
    // carried and messages grow together, so they keep the same length and order; only carried
    // events take part in the settle later.
    Events carried;
    std::vector<std::string> messages;
    carried.reserve(events.size());
    messages.reserve(events.size());
    std::int64_t refused = 0;
    for (BatchableEvent& event : events) {
      auto message = BatchMessages::encodeMessage(event);
      if (!message) {
        la.warning([&] {
          return "Queued event " + event.id.uuidString() + " cannot be carried in a bundle (" +
                 message.error() + "); it is refused before the send";
        });
        // The event is removed and released at once, while the rest of the batch stays claimed.
        // With 5 events of which 1 fails to encode, the batch count header says 4 and a delivered
        // outcome counts 4.
        refuse({event}, "it cannot be carried (" + message.error() + ")");
        ++refused;
        continue;
      }
      messages.push_back(std::move(*message));
      carried.push_back(std::move(event));
    }
    if (carried.empty()) {
      done(VernaloEventBatchOutcome::refused(refused));
      return;
    }
    std::string body = BatchMessages::envelope(messages);
    // Read before body is moved into the request, because a moved-from string has no dependable
    // size.
    const std::size_t bodySize = body.size();
    auto request = sender_.channel.request(APIEndpoint::BatchIngestion(), std::move(body));
    // The channel gives no request when it has no absolute URL. That says nothing against the
    // events, so they are released for a later try instead of being refused.
    if (!request) {
      release(carried);
      done(VernaloEventBatchOutcome::kept(false));
      return;
    }
    request->setValue(std::to_string(messages.size()), BatchMessages::kBatchCountHeader);
    request->setValue(std::to_string(bodySize), BatchMessages::kBatchSizeHeader);
    // Drawn anew for each request, so the two halves of a split batch go out under different batch
    // ids. Each half also counts the upload trigger again.
    request->setValue(platform::Uuid::random().uuidString(), BatchMessages::kBatchIdHeader);
    request->setValue(sender_.trigger, BatchMessages::kUploadTriggerHeader);
    sender_.channel.transports->metrics()->recordUploadTrigger(sender_.trigger);
    execute(std::move(*request), std::move(carried), std::move(done));
  }

  void sendDirect(Events events, Done done) {
    if (events.size() != 1) {
      la.error([&] {
        return "A direct batch must hold one event, not " + std::to_string(events.size()) +
               "; it stays queued";
      });
      release(events);
      done(VernaloEventBatchOutcome::kept(false));
      return;
    }
    // event and path refer into events, so events may be moved only after their last use.
    const BatchableEvent& event = events.front();
    const std::string& path = event.metadata.originalEndpoint;
    auto endpoint = EndpointFactory::from(path, "POST");
    // A path that yields no endpoint costs the event its place in the queue, whereas a missing
    // server address further down keeps it.
    if (!endpoint) {
      refuse(events, "no endpoint for " + path);
      done(VernaloEventBatchOutcome::refused(1));
      return;
    }
    auto request = sender_.channel.request(*endpoint, event.payload);
    if (!request) {
      release(events);
      done(VernaloEventBatchOutcome::kept(false));
      return;
    }
    sender_.channel.transports->metrics()->recordUploadTrigger(sender_.trigger);
    execute(VernaloBundleQueueBypass::mark(std::move(*request)), std::move(events),
            std::move(done));
  }

  // Runs the request through the lane's pipeline and routes the result. The callbacks hold the run
  // by shared pointer, which keeps it and its copy of the sender alive until the answer; this
  // works only because send() creates the run with make_shared.
  void execute(platform::UrlRequest request, Events events, Done done) {
    auto self = shared_from_this();
    // Taken now because events is moved into the completion below while both marks still need the
    // ids. The two callbacks share this one list.
    auto ids = std::make_shared<const std::vector<platform::Uuid>>(idsOf(events));
    // Past the session gate the request may reach the service: a stop waits for its answer.
    auto handedOver = [self, ids] { self->sender_.inFlight.markSent(*ids); };
    // The answer is marked on the thread that reads it, before the pipeline hands it on: from then
    // on a stop's completion waits for its settle, which is disk work only.
    SendAnsweredHandler answered =
        [self, ids, single = events.size() == 1](const VernaloTransportSendAnswer& answer) {
          // An answer without a status marks nothing, and neither does one that keeps or splits
          // the batch, since those ids are not about to be removed.
          if (answer.statusCode && settlesForGood(*answer.statusCode, single)) {
            self->sender_.inFlight.markAnswered(*ids);
          }
        };
    const auto pipeline = sender_.channel.pipeline(std::move(handedOver));
    pipeline->execute(
        std::move(request), std::move(answered),
        [self, events = std::move(events), done = std::move(done)](TransportResult result) mutable {
          if (result) {
            self->settle(std::move(events), result->response.statusCode(), result->body,
                         std::move(done));
            return;
          }
          const SimplifiedAPIError error = ErrorMapper::mapTransportError(result.error());
          // A status can also arrive as a mapped error. It takes the same way through settle() as
          // a plain result, so a 503 keeps the batch and a 404 refuses it in either form; the body
          // is passed as empty.
          if (error.kind() == SimplifiedAPIError::Kind::httpError) {
            self->settle(std::move(events), error.statusCode(), std::string(), std::move(done));
            return;
          }
          la.debug([&] {
            return "Batch of " + std::to_string(events.size()) +
                   " events kept: " + error.textualForm();
          });
          self->release(events);
          done(VernaloEventBatchOutcome::kept(isOffline(error)));
        });
  }

  void settle(Events events, std::int64_t status, const std::string& body, Done done) {
    const std::int64_t n = countOf(events);
    const AnswerRule rule = AnswerRules::of(status);
    if (rule == AnswerRule::deliver) {
      if (sender_.channel.isCurrent) {
        UploadClientHooks::applyCommonResponseFields(sender_.channel.client, body,
                                                     sender_.sentInEpoch);
      }
      remove(events);
      done(VernaloEventBatchOutcome::delivered(n));
      return;
    }
    // Has to come before the refuse rule, which covers 413 as well: otherwise a batch of many
    // events would be dropped for its joint size.
    if (status == 413) {
      splitOrRefuse(std::move(events), std::move(done));
      return;
    }
    if (rule == AnswerRule::refuse) {
      refuse(events, "HTTP " + std::to_string(status));
      done(VernaloEventBatchOutcome::refused(n));
      return;
    }
    la.info([&] {
      return "Batch of " + std::to_string(n) + " events kept after HTTP " + std::to_string(status) +
             laneNote();
    });
    release(events);
    done(VernaloEventBatchOutcome::kept(false));
  }

  // Sends the halves one after the other under the claim already held, so no other sender can take
  // the second half while the first is on its way.
  void splitOrRefuse(Events events, Done done) {
    if (events.size() < 2) {
      refuse(events, "a single event no split can shrink");
      done(VernaloEventBatchOutcome::refused(1));
      return;
    }
    // Rounded down: 5 events become 2 and 3. From two events up neither half is empty and both are
    // smaller than the whole, so repeated 413 answers end at single events.
    const std::size_t half = events.size() / 2;
    Events second(std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(half)),
                  std::make_move_iterator(events.end()));
    events.resize(half);
    auto self = shared_from_this();
    sendClaimed(std::move(events), [self, second = std::move(second), done = std::move(done)](
                                       VernaloEventBatchOutcome first) mutable {
      // A kept first half ends the whole send. The second half is still claimed although it did
      // not go out, so it must be released here or later selections would keep excluding it.
      if (first.kind() == VernaloEventBatchOutcome::Kind::kept) {
        self->release(second);
        done(first);
        return;
      }
      self->sendClaimed(std::move(second), std::move(done));
    });
  }

  void refuse(const Events& events, const std::string& reason) {
    remove(events);
    sender_.channel.transports->metrics()->recordDroppedEvents(
        kDropReason, countOf(events), ": refused for good, " + reason + laneNote());
  }

  // Deletes before it releases: ids freed while their events are still stored could be selected
  // and sent a second time. A failed deletion is only logged and the ids are released all the
  // same, so events still stored can be selected again.
  void remove(const Events& events) {
    if (auto removed = sender_.storage.remove(idsOf(events)); !removed) {
      la.error([&] {
        return "Could not delete " + std::to_string(events.size()) +
               " settled events: " + describe(removed.error());
      });
    }
    release(events);
  }

  void release(const Events& events) { sender_.inFlight.release(idsOf(events)); }

  // Empty for the current lane, so only messages about another lane name a host.
  std::string laneNote() const {
    const VernaloLaneChannel& channel = sender_.channel;
    if (channel.isCurrent || !channel.lane) return "";
    return " in the lane of " + laneHost(*channel.lane);
  }

  // Whether an answer with `status` ends the batch's send: taken or refused, the batch is removed
  // (413 splits a batch of two or more, whose halves go out again).
  static bool settlesForGood(std::int64_t status, bool single) {
    // Has to agree with settle(). A 413 for 2 events splits them, so the result is false; for 1
    // event it refuses, so it is true. Marking a batch that goes out again would make a stop take
    // a network send for disk work.
    const AnswerRule rule = AnswerRules::of(status);
    return rule == AnswerRule::deliver || (rule == AnswerRule::refuse && (status != 413 || single));
  }

  static bool isOffline(const SimplifiedAPIError& error) {
    // underlying() is tested here because it is read below. Another URL error code, such as a
    // timeout, gives false.
    if (error.kind() != SimplifiedAPIError::Kind::networkError || !error.underlying()) return false;
    return error.underlying()->domain == platform::kUrlErrorDomain &&
           error.underlying()->code ==
               static_cast<std::int64_t>(platform::UrlErrorCode::notConnectedToInternet);
  }

  // A copy, so the caller's sender may be gone before the answer arrives. Its storage and inFlight
  // members are references, though, and what they refer to has to outlive the run.
  const VernaloEventBatchSender sender_;
};

}  // namespace

std::string VernaloEventBatchOutcome::description() const {
  switch (kind_) {
    case Kind::delivered:
      return "delivered(count: " + std::to_string(count_) + ")";
    case Kind::refused:
      return "refused(count: " + std::to_string(count_) + ")";
    case Kind::kept:
      return std::string("kept(offline: ") + (offline_ ? "true" : "false") + ")";
  }
  // Reached only if kind_ holds none of the three values, as the switch has no default.
  return "kept(offline: false)";
}

void VernaloEventBatchSender::send(std::vector<BatchableEvent> events, Done done) const {
  if (events.empty()) {
    done(VernaloEventBatchOutcome::delivered(0));
    return;
  }
  // Claim the batch; an event another sender holds stays with that sender.
  const std::vector<platform::Uuid> claimed = inFlight.claim(idsOf(events));
  // Fewer ids come back when some were already in flight. With 5 events of which another send
  // holds 2, claimed has 3 ids and the other 2 events leave this batch without touching that
  // send's claim.
  if (claimed.size() != events.size()) {
    const std::size_t heldElsewhere = events.size() - claimed.size();
    const UuidSet mine(claimed.begin(), claimed.end());
    std::erase_if(events, [&](const BatchableEvent& event) { return !mine.contains(event.id); });
    la.debug([&] {
      return "Left out of a batch: " + std::to_string(heldElsewhere) + " events another send holds";
    });
  }
  // Nothing was claimed, so there is nothing to release.
  if (events.empty()) {
    done(VernaloEventBatchOutcome::kept(false));
    return;
  }
  std::make_shared<Run>(*this)->sendClaimed(std::move(events), std::move(done));
}

}  // namespace vernalo

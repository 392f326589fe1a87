#include "events/storage/EventRoadBound.hpp"

#include <malloc.h>

#include <utility>

#include <vernalo/Value.hpp>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchWorkItem.hpp"

namespace vernalo {

namespace {

// What an event holds at its largest, measured as the heap bytes live per event where it waits (in
// the queue's commit line and held at its byte cap it holds most): its record, compact (the body,
// with its state snapshot's text, and the record's short texts), and the few small objects that
// carry its answer back, about 0.95 KB besides the body for an event with one small parameter.
// Charged with a tenth more for the allocator's own overhead per block, plus a state snapshot of a
// typical host's size (about 1 KB; the snapshot is taken after the charge). Waiting for the main
// thread, before its snapshot, an event holds less: its parameters' text once (where its body will
// hold them) and the small objects of its answer; in the client's admission line, less still (its
// body packed against the bodies beside it).
constexpr std::int64_t kPerEvent = 2048;
// Each text of an event is held once at a time on the way, as its JSON writes it (escapes counted),
// but in strings grown by appending, whose capacity may be up to twice their size: charged twice.
constexpr std::int64_t kTextCopies = 2;
// Each value: its object before the encoding, its JSON syntax after.
constexpr std::int64_t kPerValue = 40;

// The bytes `text` takes as a JSON string's content: the seven short escapes take two bytes, every
// other control character six (a backslash-u escape), everything else itself.
std::int64_t encodedBytesOf(const std::string& text) {
  std::int64_t bytes = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' ||
        byte == '\r' || byte == '\t') {
      bytes += 2;
    } else if (byte < 0x20) {
      bytes += 6;
    } else {
      bytes += 1;
    }
  }
  return bytes;
}

std::int64_t textBytesOf(const Value& value, int depth);

std::int64_t textBytesOf(const std::vector<std::shared_ptr<Value>>& items, int depth) {
  std::int64_t bytes = 0;
  for (const auto& item : items) bytes += item ? textBytesOf(*item, depth) : 0;
  return bytes;
}

std::int64_t textBytesOf(const std::vector<EventParameter>& parameters, int depth) {
  std::int64_t bytes = 0;
  for (const auto& parameter : parameters) {
    bytes += encodedBytesOf(parameter.name());
    if (parameter.value()) bytes += textBytesOf(*parameter.value(), depth);
  }
  return bytes;
}

std::int64_t textBytesOf(const Value& value, int depth) {
  if (depth > 64) return kPerValue;  // a tree that deep is charged no further
  std::int64_t bytes = kPerValue;
  if (const auto* text = dynamic_cast<const StringValue*>(&value)) {
    bytes += encodedBytesOf(text->value());
  } else if (const auto* list = dynamic_cast<const ListValue*>(&value)) {
    bytes += textBytesOf(list->value(), depth + 1);
  } else if (const auto* parameters = dynamic_cast<const ParameterListValue*>(&value)) {
    bytes += textBytesOf(parameters->value(), depth + 1);
  }
  return bytes;
}

}  // namespace

EventRoadBound::EventRoadBound(std::int64_t bytes, std::function<void()> full)
    : bound_(bytes), full_(std::move(full)) {}

EventRoadBound::~EventRoadBound() {
  if (trim_) trim_->cancel();
}

std::int64_t EventRoadBound::chargeOf(const std::string& name,
                                      const std::vector<EventParameter>& parameters) {
  const std::int64_t text = encodedBytesOf(name) + textBytesOf(parameters, 0);
  return kPerEvent + kTextCopies * text;
}

void EventRoadBound::enter(std::int64_t bytes, bool mayWait) {
  bool reachedBound = false;
  std::shared_ptr<platform::DispatchWorkItem> trim;
  {
    std::unique_lock lock(mutex_);
    while (mayWait && bytes_ >= bound_ && !waitsGivenUp_) {
      const std::uint64_t answered = leaves_;
      if (roomMade_.wait_for(lock, kLongestWait, [&] { return bytes_ < bound_; })) break;
      if (leaves_ == answered) waitsGivenUp_ = true;  // stuck, not slow
    }
    const bool under = bytes_ < bound_;
    bytes_ += bytes;
    ++events_;
    if (bytes_ > peak_) peak_ = bytes_;
    reachedBound = under && bytes_ >= bound_;
    trim = std::move(trim_);
  }
  if (trim) trim->cancel();  // another burst: the trim waits for it to drain
  if (reachedBound && full_) full_();
}

std::shared_ptr<void> EventRoadBound::ticket(std::int64_t bytes, bool mayWait) {
  const std::uint64_t place = enterTicket(bytes, mayWait);
  return {this, [bytes, place](EventRoadBound* road) { road->leaveTicket(bytes, place); }};
}

std::uint64_t EventRoadBound::enterTicket(std::int64_t bytes, bool mayWait) {
  enter(bytes, mayWait);
  std::lock_guard lock(mutex_);
  // Placed once admitted: a caller that waited at the bound is behind a flush asked meanwhile.
  const std::uint64_t place = ++placed_;
  released_.push_back(false);
  return place;
}

void EventRoadBound::leaveTicket(std::int64_t bytes, std::uint64_t place) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    released_[place - firstOnRoad_] = true;
    while (!released_.empty() && released_.front()) {
      released_.pop_front();
      ++firstOnRoad_;
    }
    const std::uint64_t firstOnRoad = firstOnRoad_;
    std::erase_if(waiters_, [&](Waiter& waiter) {
      if (waiter.behind >= firstOnRoad) return false;
      due.push_back(std::move(waiter.then));
      return true;
    });
  }
  leave(bytes);
  for (auto& then : due) then();
}

void EventRoadBound::afterEventsAhead(std::function<void()> then) {
  {
    std::lock_guard lock(mutex_);
    if (!released_.empty()) {
      waiters_.push_back(Waiter{placed_, std::move(then)});
      return;
    }
  }
  then();
}

void EventRoadBound::leave(std::int64_t bytes) {
  bool drained = false;
  bool room = false;
  {
    std::lock_guard lock(mutex_);
    const bool wasFull = bytes_ >= bound_;
    bytes_ = bytes_ > bytes ? bytes_ - bytes : 0;
    if (events_ > 0) --events_;
    ++leaves_;
    room = wasFull && bytes_ < bound_;
    if (bytes_ < bound_) waitsGivenUp_ = false;
    if (bytes_ == 0 && peak_ >= kTrimAfterBytes) {
      peak_ = 0;
      drained = true;
    }
  }
  if (room) roomMade_.notify_all();
  if (drained) scheduleTrim();
}

bool EventRoadBound::hasRoom() const {
  std::lock_guard lock(mutex_);
  return bytes_ < bound_;
}

bool EventRoadBound::mayHoldAtCap(std::int64_t heldRecords) const {
  std::lock_guard lock(mutex_);
  if (bytes_ < bound_ || events_ <= 0) return true;
  return heldRecords * (bytes_ / events_) < bound_ / 2;
}

std::int64_t EventRoadBound::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void EventRoadBound::scheduleTrim() {
  // The burst's memory went back to the allocator, in arenas of many threads; only a trim gives
  // their free pages back to the system. Not at once: the uploads still read the last records.
  auto item = platform::DispatchQueue::global(platform::Qos::utility)
                  .asyncAfter(std::chrono::duration_cast<platform::Clock::Duration>(
                                  std::chrono::duration<double>(kTrimDelay)),
                              [] { (void)::malloc_trim(0); });
  std::shared_ptr<platform::DispatchWorkItem> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(trim_, std::move(item));
  }
  if (previous) previous->cancel();
}

}  // namespace vernalo

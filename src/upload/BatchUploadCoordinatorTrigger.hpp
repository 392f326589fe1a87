#pragma once
// Why an upload of the current lane runs. Its description names it in the coordinator's messages,
// as the key of the trigger counts, as the value of the "x-tremok-upload-trigger" header and as
// the reason handed to the old-lane passes.

#include <cstdint>
#include <string>

namespace vernalo {

class UploadTrigger {
 public:
  enum class Kind {
    eventCount,        // the lane's sendable event count reached the threshold (payload: count)
    storageSize,       // the lane's sendable bytes reached the threshold (payload: bytes)
    timer,             // the automatic upload timer fired
    networkAvailable,  // the network became available or came back
    manual,            // the app asked for a flush
    appBackground,     // the app entered background
    startupCheck,      // events left from earlier runs, after the session started
    chained,           // a successful upload left enough for another batch
  };

  static UploadTrigger eventCount(std::int64_t count) { return {Kind::eventCount, count}; }
  static UploadTrigger storageSize(std::int64_t bytes) { return {Kind::storageSize, bytes}; }
  static UploadTrigger timer() { return {Kind::timer, 0}; }
  static UploadTrigger networkAvailable() { return {Kind::networkAvailable, 0}; }
  static UploadTrigger manual() { return {Kind::manual, 0}; }
  static UploadTrigger appBackground() { return {Kind::appBackground, 0}; }
  static UploadTrigger startupCheck() { return {Kind::startupCheck, 0}; }
  static UploadTrigger chained() { return {Kind::chained, 0}; }

  Kind kind() const { return kind_; }
  // The count or bytes of a threshold trigger; 0 for the others.
  std::int64_t payload() const { return payload_; }

  // "eventCount(50)", "storageSize(32768)", "timer", "networkAvailable", "manual",
  // "appBackground", "startupCheck", "chained".
  std::string description() const;

  bool operator==(const UploadTrigger&) const = default;

 private:
  UploadTrigger(Kind kind, std::int64_t payload) : kind_(kind), payload_(payload) {}
  Kind kind_;
  std::int64_t payload_;
};

}  // namespace vernalo

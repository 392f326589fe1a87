#pragma once
// The values that carry one screen-recording upload from the drain controller through the shots
// uploader and back: the upload itself, the path it takes, how it was answered and how it settled.
// Plain values; any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recording/upload/VernaloScreenRecordingUploadItem.hpp"

namespace vernalo {

// Where a shots body goes: the whole body of a POST to "/sdk/screen-recording/shots" (`direct`),
// or the "payload" of the single message of a POST to "/sdk/ingest/bundles" (`bundle`). Converts
// to and from its enumerator, so `switch (path)` and `path == VernaloUploadPath::bundle` work.
class VernaloUploadPath {
 public:
  enum Value : std::uint8_t { direct, bundle };

  constexpr VernaloUploadPath(Value value = direct) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // `bundle` when the host's batching switch is on, else `direct`; asked again for every batch.
  static constexpr VernaloUploadPath chosen(bool batchingEnabled) {
    return batchingEnabled ? bundle : direct;
  }

  // "direct" or "bundle"; also the "path" dimension of the upload telemetry.
  const char* rawValue() const;

 private:
  Value value_;
};

const char* rawValue(VernaloUploadPath path);

// How one upload was answered. Two answers are equal when case and payload are.
class VernaloShotsAnswer {
 public:
  enum class Case : std::uint8_t { status, transportFailure, overBundleCap };

  // The HTTP status code of the final answer.
  static VernaloShotsAnswer status(int code) { return {Case::status, code, false}; }
  // No HTTP answer; `offline` when there is no connection, or the app stopped the SDK while the
  // upload was under way.
  static VernaloShotsAnswer transportFailure(bool offline) {
    return {Case::transportFailure, 0, offline};
  }
  // The bundle body reached the bundle cap and was not sent.
  static VernaloShotsAnswer overBundleCap() { return {Case::overBundleCap, 0, false}; }

  Case kind() const { return kind_; }
  // The status code of a `status` answer; none for the other cases.
  std::optional<int> statusCode() const {
    return kind_ == Case::status ? std::optional<int>(code_) : std::nullopt;
  }
  // Whether a `transportFailure` means offline; false for the other cases.
  bool offline() const { return offline_; }

  // "status(200)", "transportFailure(offline: true)", "overBundleCap": for log lines and tests.
  std::string description() const;

  bool operator==(const VernaloShotsAnswer&) const = default;

 private:
  VernaloShotsAnswer(Case kind, int code, bool offline)
      : kind_(kind), code_(code), offline_(offline) {}

  Case kind_;
  int code_;
  bool offline_;
};

// The end of one upload as the drain controller's settlement receives it.
struct VernaloShotsSettlement {
  VernaloShotsAnswer answer = VernaloShotsAnswer::transportFailure(false);
  // The uploader's count of answered sends of the request; 0 when it ended before any send.
  int sends = 0;

  bool operator==(const VernaloShotsSettlement&) const = default;
};

// One upload handed to the shots sender: the records of one recording and one host state.
// Callers keep that `state` and every item's `data` each hold exactly one complete JSON value, and
// that every item belongs to `recordingId`.
struct VernaloShotsUpload {
  std::string recordingId;
  // The direct path's "x-tremok-sdk-request-id"; the bundle path's message "requestId".
  std::string requestId;
  std::vector<VernaloScreenRecordingUploadItem> items;  // in sending order
  std::string state;  // the batch's host state, written verbatim as the body's "state"
  VernaloUploadPath path;
  std::string bundleId;                 // bundle path only: the bundle's id
  std::int64_t messageTimestampMs = 0;  // bundle path only: the message's time, ms since 1970

  bool operator==(const VernaloShotsUpload&) const = default;
};

}  // namespace vernalo

template <>
struct std::hash<vernalo::VernaloUploadPath> {
  std::size_t operator()(vernalo::VernaloUploadPath path) const noexcept {
    return std::hash<int>{}(static_cast<int>(path));
  }
};

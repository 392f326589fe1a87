#pragma once
// The body of a bundle upload to "/sdk/ingest/bundles" and its four headers, for every writer of
// the envelope:
//
//   {"messages":[{"type":…,"requestId":…,"timestamp":…,"payload":<the request's JSON body>},…]}
//
// A payload is carried as the JSON text it was queued with, embedded as a JSON value (never as a
// string or Base64), byte for byte: nothing is parsed into a model and written again, so numbers,
// nulls and key order reach the service exactly as the request was built. Only a payload that is
// one strict JSON text whose top level is an object or an array can be carried. Stateless; any
// thread.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "events/storage/BatchableEvent.hpp"

namespace vernalo {

// One message of the body; `payload` is JSON text.
struct BatchMessage {
  std::string type;
  std::string requestId;
  std::string timestamp;
  std::string payload;

  // The message of one queued request (its type, request id, timestamp and body as queued).
  static BatchMessage of(const BatchableEvent& event);
};

struct BatchMessages {
  static constexpr const char* kBatchCountHeader = "x-tremok-batch-count";
  static constexpr const char* kBatchSizeHeader = "x-tremok-batch-size";
  static constexpr const char* kBatchIdHeader = "x-tremok-batch-id";
  static constexpr const char* kUploadTriggerHeader = "x-tremok-upload-trigger";

  std::vector<BatchMessage> messages;

  // Whether `payload` can be carried: one JSON text (valid UTF-8, nothing but blanks after it,
  // nesting within json::kMaxDepth, at most one byte order mark before it) whose top level is an
  // object or an array. Reads without building the value.
  static bool isCarriable(std::string_view payload);

  // The compact JSON of one message object, or why it cannot be carried: a payload that is not
  // carriable ("payload is not JSON"), or a type, request id or timestamp that is not valid UTF-8
  // (the encoder's error).
  static std::expected<std::string, std::string> encodeMessage(const BatchMessage& message);
  // The same for the message of one queued request (BatchMessage::of), read in place: its body is
  // not copied, and not read again when the record's check vouches for these very bytes (a record
  // made in this process whose payload was read strictly then; see PayloadCheck).
  static std::expected<std::string, std::string> encodeMessage(const BatchableEvent& event);

  // The body made of messages already encoded by encodeMessage, in their order.
  static std::string envelope(const std::vector<std::string>& encodedMessages);

  // The whole body; fails on the first message that cannot be carried.
  std::expected<std::string, std::string> encode() const;
};

}  // namespace vernalo

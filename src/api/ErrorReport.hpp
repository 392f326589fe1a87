#pragma once
// The body of one crash or non-fatal error report ("/sdk/errors") and its parts. `CustomLog` is
// also the stored form of the app's health log ("tremok_crashLogs").

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/CurrentState.hpp"
#include "json/Json.hpp"

namespace vernalo {

struct TraceItem {
  std::string className;
  std::string methodName;
  std::optional<std::string> fileName;
  std::int64_t lineNumber = 0;

  json::Json toJson() const;
  static json::Decoded<TraceItem> fromJson(const json::Json& value, const std::string& path = "");
  bool operator==(const TraceItem&) const = default;
};

// An exception with the chain of its causes. Shared and immutable after construction; a chain of
// any length is written, read, compared and freed with a fixed amount of stack.
class ErrorDetail {
 public:
  ErrorDetail(std::string className, std::optional<std::string> message,
              std::vector<TraceItem> stackTrace, std::shared_ptr<const ErrorDetail> causedBy);
  // Frees the chain of causes in a loop; stops at the first link still held elsewhere, which keeps
  // its own causes.
  ~ErrorDetail();
  ErrorDetail(const ErrorDetail&) = delete;
  ErrorDetail& operator=(const ErrorDetail&) = delete;

  const std::string& className() const { return className_; }
  const std::optional<std::string>& message() const { return message_; }
  const std::vector<TraceItem>& stackTrace() const { return stackTrace_; }
  const std::shared_ptr<const ErrorDetail>& causedBy() const { return causedBy_; }

  // One nested object per link, the innermost without "causedBy". A chain deeper than
  // json::kMaxDepth is written whole but refused by json::encode().
  json::Json toJson() const;
  // Reads a chain of any depth without recursion.
  static json::Decoded<std::shared_ptr<const ErrorDetail>> fromJson(const json::Json& value,
                                                                    const std::string& path = "");
  // Deep comparison of two chains (nullptr equals nullptr).
  static bool equal(const std::shared_ptr<const ErrorDetail>& a,
                    const std::shared_ptr<const ErrorDetail>& b);

 private:
  std::string className_;
  std::optional<std::string> message_;
  std::vector<TraceItem> stackTrace_;
  // Mutable only so the destructor of the link above can detach it.
  mutable std::shared_ptr<const ErrorDetail> causedBy_;
};

struct ThreadInfo {
  std::string name;
  bool isDaemon = false;
  std::optional<std::string> state;
  std::optional<std::int64_t> priority;
  std::vector<TraceItem> stackTrace;
  std::vector<std::string> tags;

  json::Json toJson() const;
  static json::Decoded<ThreadInfo> fromJson(const json::Json& value, const std::string& path = "");
  bool operator==(const ThreadInfo&) const = default;
};

// Ordered by timestamp alone; equal only when timestamp and text are equal, so two lines with one
// timestamp and different texts are unordered.
struct CustomLog {
  std::uint64_t timestamp = 0;  // milliseconds since 1970
  std::string value;

  json::Json toJson() const;
  static json::Decoded<CustomLog> fromJson(const json::Json& value, const std::string& path = "");
  bool operator==(const CustomLog&) const = default;
  std::partial_ordering operator<=>(const CustomLog& other) const;
};

struct ApplicationError {
  std::string id;
  std::uint64_t timestamp = 0;
  std::string dateTime;
  bool isFatal = false;
  std::shared_ptr<const ErrorDetail> exception;  // nullptr = absent
  std::vector<ThreadInfo> threads;
  std::map<std::string, std::string> customData;
  std::vector<CustomLog> customLogs;
  bool isAnrDetected = false;
  std::optional<std::string> errorDump;

  json::Json toJson() const;
  static json::Decoded<ApplicationError> fromJson(const json::Json& value,
                                                  const std::string& path = "");
  bool operator==(const ApplicationError& other) const;
};

struct ErrorRequest {
  ApplicationError error;
  CurrentState state;

  json::Json toJson() const;
  static json::Decoded<ErrorRequest> fromJson(const json::Json& value,
                                              const std::string& path = "");
  bool operator==(const ErrorRequest&) const = default;
};

}  // namespace vernalo

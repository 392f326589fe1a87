/*
 * Turns one stored crash report, read as JSON, into the ApplicationError that is sent. The
 * conversion checks the parts it can't do without first (report section, crash section, id,
 * timestamp text, thread list) and gives up with a numbered log line at the first one missing.
 * After that, damage costs only the thread or frame it sits in. The lookup helpers return nothing
 * for a missing key or a wrong type, so no step has to trust the report's shape.
 */
#include "monitors/crash/CrashReporterProcessor.hpp"

#include <chrono>
#include <cmath>

#include "core/log/SdkLogger.hpp"
#include "monitors/crash/CrashReporterStorage.hpp"
#include "platform/foundation/DateFormatter.hpp"

namespace vernalo {
namespace {

// The result points into `object` and is valid only while that object lives unchanged. A key
// holding a JSON null still gives a non-null pointer, so callers test the type as well.
const json::Json* member(const json::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const json::Json* objectMember(const json::Json& object, const char* key) {
  const json::Json* value = member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

std::optional<std::string> stringMember(const json::Json& object, const char* key) {
  const json::Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A list whose every element is an object.
const json::Json* objectList(const json::Json& object, const char* key) {
  // An empty array passes, while a single element of another type rejects the whole list, so
  // callers can read each element as an object.
  const json::Json* value = member(object, key);
  if (value == nullptr || !value->is_array()) return nullptr;
  for (const json::Json& element : *value) {
    if (!element.is_object()) return nullptr;
  }
  return value;
}

bool isTrue(const json::Json& object, const char* key) {
  const json::Json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Milliseconds since 1970 of the report time; 0 when it does not parse or lies before 1970.
std::uint64_t reportMilliseconds(const std::string& text) {
  platform::DateFormatter formatter(CrashReporterProcessor::kTimestampFormat,
                                    platform::Locale::posix(), platform::TimeZone::utc());
  auto date = formatter.date(text);
  if (!date) return 0;
  // The formatter reads whole milliseconds: counted exactly, never through a rounded double.
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
  // The sign is tested before the cast because a negative count would wrap: -1 ms would become
  // 18446744073709551615.
  return milliseconds > 0 ? static_cast<std::uint64_t>(milliseconds) : 0;
}

// Without a usable backtrace the thread is refused. A frame lacking either name is skipped alone,
// so the remaining frames close up and a position in stackTrace may differ from the one in the
// report.
std::optional<ThreadInfo> threadInfo(const json::Json& thread) {
  const json::Json* backtrace = objectMember(thread, "backtrace");
  const json::Json* contents = backtrace != nullptr ? objectList(*backtrace, "contents") : nullptr;
  if (contents == nullptr) {
    lc.error("convertCrashToApplicationError - 20");
    return std::nullopt;
  }
  ThreadInfo info;
  for (const json::Json& frame : *contents) {
    auto objectName = stringMember(frame, "object_name");
    auto symbolName = stringMember(frame, "symbol_name");
    if (!objectName || !symbolName) {
      lc.error("convertCrashToApplicationError - 30");
      continue;
    }
    info.stackTrace.push_back(TraceItem{*objectName, *symbolName, std::nullopt, 0});
  }
  auto name = stringMember(thread, "name");
  auto queue = stringMember(thread, "dispatch_queue");
  const json::Json* index = member(thread, "index");
  // The first usable label wins: thread name, then dispatch queue, then index. An empty string
  // counts as absent, so name "" with no queue and index 3 gives "Thread #3"; index 0 sets no name
  // here.
  if (name && !name->empty()) {  // NOLINT(bugprone-branch-clone)
    info.name = *name;
  } else if (queue && !queue->empty()) {
    info.name = *queue;
  } else if (index != nullptr && index->is_number_integer() && index->get<std::int64_t>() > 0) {
    info.name = "Thread #" + std::to_string(index->get<std::int64_t>());
  }
  const bool crashed = isTrue(thread, "crashed");
  info.state = crashed ? "crashed" : "notCrashed";
  info.tags = {crashed ? "crashed" : "notCrashed",
               isTrue(thread, "current_thread") ? "currentThread" : "notCurrentThread"};
  return info;
}

std::shared_ptr<const ErrorDetail> errorDetail(const json::Json& error) {
  std::optional<std::string> message;
  // The mach entry takes precedence. Once it is present the signal is not consulted, even if the
  // mach entry has no exception_name and the message stays empty.
  if (const json::Json* mach = objectMember(error, "mach")) {  // NOLINT(bugprone-branch-clone)
    message = stringMember(*mach, "exception_name");
  } else if (const json::Json* signal = objectMember(error, "signal")) {
    message = stringMember(*signal, "name");
  }
  return std::make_shared<const ErrorDetail>(stringMember(error, "type").value_or("Unknown"),
                                             std::move(message), std::vector<TraceItem>{}, nullptr);
}

}  // namespace

std::optional<ApplicationError> CrashReporterProcessor::convertCrashToApplicationError(
    const json::Json& report) const {
  const json::Json* section = objectMember(report, "report");
  if (section == nullptr) {
    lc.error("convertCrashToApplicationError - 1");
    return std::nullopt;
  }
  const json::Json* crash = objectMember(report, "crash");
  if (crash == nullptr) {
    lc.error("convertCrashToApplicationError - 2");
    return std::nullopt;
  }
  auto id = stringMember(*section, "id");
  if (!id) {
    lc.error("convertCrashToApplicationError - 3");
    return std::nullopt;
  }
  auto timestampText = stringMember(*section, "timestamp");
  if (!timestampText) {
    const json::Json* value = member(*section, "timestamp");
    // The printed form of a value the store read: a number or a literal, never report content
    // beyond that one member.
    lc.error([&] {
      return "convertCrashToApplicationError - 4 - timestamp:" +
             (value != nullptr ? value->dump() : std::string("..."));
    });
    return std::nullopt;
  }
  lc.debug([&] { return "report timestampstr: " + *timestampText; });
  // Text that is present but does not parse does not end the conversion: the timestamp becomes 0
  // and dateTime still carries the original text.
  const std::uint64_t timestamp = reportMilliseconds(*timestampText);
  lc.debug([&] { return "report timestamp converted: " + std::to_string(timestamp); });
  const json::Json* threads = objectList(*crash, "threads");
  if (threads == nullptr) {
    lc.error("convertCrashToApplicationError - 5");
    return std::nullopt;
  }

  ApplicationError error;
  error.id = *id;
  error.timestamp = timestamp;
  error.dateTime = *timestampText;
  error.isFatal = true;
  // A refused thread is left out and the rest keep their order; an empty thread list still gives
  // an error, with no threads.
  for (const json::Json& thread : *threads) {
    if (auto info = threadInfo(thread)) error.threads.push_back(std::move(*info));
  }
  // A report without an error section is still converted, with its exception left unset.
  if (const json::Json* section = objectMember(*crash, "error")) {
    error.exception = errorDetail(*section);
  }
  // Custom keys and logs come from the storage at the time of conversion, not from the report.
  error.customData = CrashReporterStorage::storedKeys();
  error.customLogs = CrashReporterStorage::storedLogs();
  error.isAnrDetected = false;
  // The dump holds the whole report, not just the parts read above. If encoding fails it is left
  // empty and the error is still returned.
  error.errorDump = convertDictionaryToJsonString(report);
  return error;
}

std::optional<std::string> CrashReporterProcessor::convertDictionaryToJsonString(
    const json::Json& dictionary) const {
  auto text = json::encode(dictionary);
  if (!text) {
    lc.error([&] { return "Error converting dictionary to JSON: " + text.error().describe(); });
    return std::nullopt;
  }
  return std::move(*text);
}

}  // namespace vernalo

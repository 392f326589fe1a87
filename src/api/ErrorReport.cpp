#include "api/ErrorReport.hpp"

#include "json/JsonCodec.hpp"

namespace vernalo {

json::Json TraceItem::toJson() const {
  json::Json out = json::objectWithCapacity(4);
  out["className"] = className;
  out["methodName"] = methodName;
  if (fileName) out["fileName"] = *fileName;
  out["lineNumber"] = lineNumber;
  return out;
}

json::Decoded<TraceItem> TraceItem::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  TraceItem out;
  VERNALO_JSON_READ(out.className, reader->required<std::string>("className"));
  VERNALO_JSON_READ(out.methodName, reader->required<std::string>("methodName"));
  VERNALO_JSON_READ(out.fileName, reader->optional<std::string>("fileName"));
  VERNALO_JSON_READ(out.lineNumber, reader->required<std::int64_t>("lineNumber"));
  return out;
}

ErrorDetail::ErrorDetail(std::string className, std::optional<std::string> message,
                         std::vector<TraceItem> stackTrace,
                         std::shared_ptr<const ErrorDetail> causedBy)
    : className_(std::move(className)),
      message_(std::move(message)),
      stackTrace_(std::move(stackTrace)),
      causedBy_(std::move(causedBy)) {}

ErrorDetail::~ErrorDetail() {
  std::shared_ptr<const ErrorDetail> next = std::move(causedBy_);
  // Only the sole holder may take a link apart; a link held elsewhere keeps its causes.
  while (next && next.use_count() == 1) {
    std::shared_ptr<const ErrorDetail> after = std::move(next->causedBy_);
    next = std::move(after);  // frees the old link, whose cause is already detached
  }
}

json::Json ErrorDetail::toJson() const {
  // Build from the innermost link outward so no call nests per link.
  std::vector<const ErrorDetail*> chain;
  for (const ErrorDetail* link = this; link != nullptr; link = link->causedBy_.get()) {
    chain.push_back(link);
  }
  json::Json inner;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const ErrorDetail& link = **it;
    json::Json out = json::objectWithCapacity(4);
    out["className"] = link.className_;
    if (link.message_) out["message"] = *link.message_;
    out["stackTrace"] = json::encodeArray(link.stackTrace_);
    if (!inner.is_null()) out["causedBy"] = std::move(inner);
    inner = std::move(out);
  }
  return inner;
}

json::Decoded<std::shared_ptr<const ErrorDetail>> ErrorDetail::fromJson(const json::Json& value,
                                                                        const std::string& path) {
  struct Link {
    std::string className;
    std::optional<std::string> message;
    std::vector<TraceItem> stackTrace;
  };
  std::vector<Link> links;
  // Each link is read with a path relative to itself; the full path
  // ("exception.causedBy.causedBy…") is written out only for a failure, so a long chain costs no
  // quadratic path building.
  auto fail = [&](json::DecodeError error) {
    std::string where = path;
    for (std::size_t i = 0; i < links.size(); ++i)
      where += where.empty() ? "causedBy" : ".causedBy";
    if (!error.path.empty()) where += where.empty() ? error.path : "." + error.path;
    error.path = std::move(where);
    return std::unexpected(std::move(error));
  };
  const json::Json* current = &value;
  while (true) {
    auto reader = json::ObjectReader::of(*current, "");
    if (!reader) return fail(reader.error());
    Link link;
    auto className = reader->required<std::string>("className");
    if (!className) return fail(className.error());
    link.className = std::move(*className);
    auto message = reader->optional<std::string>("message");
    if (!message) return fail(message.error());
    link.message = std::move(*message);
    auto stackTrace = json::requiredArray<TraceItem>(*reader, "stackTrace");
    if (!stackTrace) return fail(stackTrace.error());
    link.stackTrace = std::move(*stackTrace);
    links.push_back(std::move(link));
    const json::Json* cause = reader->find("causedBy");
    if (cause == nullptr || cause->is_null()) break;
    current = cause;
  }
  std::shared_ptr<const ErrorDetail> built;
  for (auto it = links.rbegin(); it != links.rend(); ++it) {
    built = std::make_shared<const ErrorDetail>(std::move(it->className), std::move(it->message),
                                                std::move(it->stackTrace), std::move(built));
  }
  return built;
}

bool ErrorDetail::equal(const std::shared_ptr<const ErrorDetail>& a,
                        const std::shared_ptr<const ErrorDetail>& b) {
  const ErrorDetail* x = a.get();
  const ErrorDetail* y = b.get();
  while (x != nullptr && y != nullptr) {
    if (x == y) return true;
    if (x->className_ != y->className_ || x->message_ != y->message_ ||
        x->stackTrace_ != y->stackTrace_) {
      return false;
    }
    x = x->causedBy_.get();
    y = y->causedBy_.get();
  }
  return x == y;
}

json::Json ThreadInfo::toJson() const {
  json::Json out = json::objectWithCapacity(6);
  out["name"] = name;
  out["isDaemon"] = isDaemon;
  if (state) out["state"] = *state;
  if (priority) out["priority"] = *priority;
  out["stackTrace"] = json::encodeArray(stackTrace);
  out["tags"] = json::encodeArray(tags);
  return out;
}

json::Decoded<ThreadInfo> ThreadInfo::fromJson(const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  ThreadInfo out;
  VERNALO_JSON_READ(out.name, reader->required<std::string>("name"));
  VERNALO_JSON_READ(out.isDaemon, reader->required<bool>("isDaemon"));
  VERNALO_JSON_READ(out.state, reader->optional<std::string>("state"));
  VERNALO_JSON_READ(out.priority, reader->optional<std::int64_t>("priority"));
  VERNALO_JSON_READ(out.stackTrace, json::requiredArray<TraceItem>(*reader, "stackTrace"));
  VERNALO_JSON_READ(out.tags, json::requiredArray<std::string>(*reader, "tags"));
  return out;
}

json::Json CustomLog::toJson() const {
  json::Json out = json::objectWithCapacity(2);
  out["timestamp"] = timestamp;
  out["value"] = value;
  return out;
}

json::Decoded<CustomLog> CustomLog::fromJson(const json::Json& json, const std::string& path) {
  auto reader = json::ObjectReader::of(json, path);
  if (!reader) return std::unexpected(reader.error());
  CustomLog out;
  VERNALO_JSON_READ(out.timestamp, reader->required<std::uint64_t>("timestamp"));
  VERNALO_JSON_READ(out.value, reader->required<std::string>("value"));
  return out;
}

std::partial_ordering CustomLog::operator<=>(const CustomLog& other) const {
  if (timestamp < other.timestamp) return std::partial_ordering::less;
  if (timestamp > other.timestamp) return std::partial_ordering::greater;
  return value == other.value ? std::partial_ordering::equivalent
                              : std::partial_ordering::unordered;
}

json::Json ApplicationError::toJson() const {
  json::Json out = json::objectWithCapacity(10);
  out["id"] = id;
  out["timestamp"] = timestamp;
  out["dateTime"] = dateTime;
  out["isFatal"] = isFatal;
  if (exception) out["exception"] = exception->toJson();
  out["threads"] = json::encodeArray(threads);
  out["customData"] = json::encodeStringMap(customData);
  out["customLogs"] = json::encodeArray(customLogs);
  out["isAnrDetected"] = isAnrDetected;
  if (errorDump) out["errorDump"] = *errorDump;
  return out;
}

json::Decoded<ApplicationError> ApplicationError::fromJson(const json::Json& value,
                                                           const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  ApplicationError out;
  VERNALO_JSON_READ(out.id, reader->required<std::string>("id"));
  VERNALO_JSON_READ(out.timestamp, reader->required<std::uint64_t>("timestamp"));
  VERNALO_JSON_READ(out.dateTime, reader->required<std::string>("dateTime"));
  VERNALO_JSON_READ(out.isFatal, reader->required<bool>("isFatal"));
  if (const json::Json* e = reader->find("exception"); e != nullptr && !e->is_null()) {
    VERNALO_JSON_READ(out.exception, ErrorDetail::fromJson(*e, reader->childPath("exception")));
  }
  VERNALO_JSON_READ(out.threads, json::requiredArray<ThreadInfo>(*reader, "threads"));
  VERNALO_JSON_READ(out.customData, json::requiredStringMap(*reader, "customData"));
  VERNALO_JSON_READ(out.customLogs, json::requiredArray<CustomLog>(*reader, "customLogs"));
  VERNALO_JSON_READ(out.isAnrDetected, reader->required<bool>("isAnrDetected"));
  VERNALO_JSON_READ(out.errorDump, reader->optional<std::string>("errorDump"));
  return out;
}

bool ApplicationError::operator==(const ApplicationError& other) const {
  return id == other.id && timestamp == other.timestamp && dateTime == other.dateTime &&
         isFatal == other.isFatal && ErrorDetail::equal(exception, other.exception) &&
         threads == other.threads && customData == other.customData &&
         customLogs == other.customLogs && isAnrDetected == other.isAnrDetected &&
         errorDump == other.errorDump;
}

json::Json ErrorRequest::toJson() const {
  json::Json out = json::objectWithCapacity(2);
  out["error"] = error.toJson();
  out["state"] = state.toJson();
  return out;
}

json::Decoded<ErrorRequest> ErrorRequest::fromJson(const json::Json& value,
                                                   const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  ErrorRequest out;
  VERNALO_JSON_READ(out.error, json::requiredMember<ApplicationError>(*reader, "error"));
  VERNALO_JSON_READ(out.state, json::requiredMember<CurrentState>(*reader, "state"));
  return out;
}

}  // namespace vernalo

/*
 * Writes and reads an error report and its parts as JSON. Each flat part lists its members once in
 * a field table that drives both directions, so the two cannot drift apart. ErrorDetail works by
 * hand instead: its causes form a linked chain of any length, which it frees, writes, reads and
 * compares in loops to keep stack use fixed.
 */
#include "api/ErrorReport.hpp"

namespace vernalo {

// The quoted names are the JSON keys, so changing one makes existing JSON unreadable, while
// renaming the C++ member alone does not. Only fileName may be absent.
constexpr auto kTraceItemFields =
    json::fields(json::required("className", &TraceItem::className),
                 json::required("methodName", &TraceItem::methodName),
                 json::optional("fileName", &TraceItem::fileName),
                 json::required("lineNumber", &TraceItem::lineNumber));

json::Json TraceItem::toJson() const { return kTraceItemFields.write(*this); }

json::Decoded<TraceItem> TraceItem::fromJson(const json::Json& value, const std::string& path) {
  return kTraceItemFields.read(value, path);
}

ErrorDetail::ErrorDetail(std::string className, std::optional<std::string> message,
                         std::vector<TraceItem> stackTrace,
                         std::shared_ptr<const ErrorDetail> causedBy)
    : className_(std::move(className)),
      message_(std::move(message)),
      stackTrace_(std::move(stackTrace)),
      causedBy_(std::move(causedBy)) {}

ErrorDetail::~ErrorDetail() {
  // Left to the member's own destruction, each link would destroy the next from inside its
  // destructor, one nested call per cause. Taking the first cause out leaves this object nothing
  // to recurse into.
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
  // Raw pointers are enough: this object holds its first cause and each link holds the next for
  // the whole call.
  for (const ErrorDetail* link = this; link != nullptr; link = link->causedBy_.get()) {
    chain.push_back(link);
  }
  // Null here means that no link has been written yet, which is how the innermost one ends up
  // without "causedBy".
  json::Json inner;
  // For A caused by B caused by C, C is written first, then B around it, then A around both.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const ErrorDetail& link = **it;
    json::Json out = json::objectWithCapacity(4);
    out["className"] = link.className_;
    // An absent message leaves the key out rather than writing null.
    if (link.message_) out["message"] = *link.message_;
    out["stackTrace"] = json::encodeValue(link.stackTrace_);
    // Moving matters for long chains: a copy would duplicate the whole inner part again at every
    // level.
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
    // The number of finished links is the depth of the failing one. With path "exception" and two
    // links finished, an error at "className" is reported at
    // "exception.causedBy.causedBy.className".
    std::string where = path;
    for (std::size_t i = 0; i < links.size(); ++i)
      where += where.empty() ? "causedBy" : ".causedBy";
    // The error's own path may be empty, when the link as a whole failed; the result then ends at
    // the link itself.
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
    auto stackTrace = reader->required<std::vector<TraceItem>>("stackTrace");
    if (!stackTrace) return fail(stackTrace.error());
    link.stackTrace = std::move(*stackTrace);
    // Added only once all its members are read, since fail counts the finished links to place an
    // error.
    links.push_back(std::move(link));
    const json::Json* cause = reader->find("causedBy");
    // A missing cause and a null one both end the chain; anything else is read as the next link
    // and must pass the same checks.
    if (cause == nullptr || cause->is_null()) break;
    current = cause;
  }
  std::shared_ptr<const ErrorDetail> built;
  // A link receives its cause in the constructor, so the chain is built from the innermost link
  // outward. The first pass hands over a null pointer, and each later one moves the chain so far
  // into the new link before the assignment replaces it.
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
    // Two chains that meet in the same link share everything after it, so the rest needs no
    // comparing.
    if (x == y) return true;
    if (x->className_ != y->className_ || x->message_ != y->message_ ||
        x->stackTrace_ != y->stackTrace_) {
      return false;
    }
    x = x->causedBy_.get();
    y = y->causedBy_.get();
  }
  // At least one chain has ended here. They are equal only if both have, so a two-link chain
  // differs from the same chain with a third cause.
  return x == y;
}

// A thread may lack state and priority, but stackTrace and tags must be present in the JSON even
// when they are empty.
constexpr auto kThreadInfoFields = json::fields(
    json::required("name", &ThreadInfo::name), json::required("isDaemon", &ThreadInfo::isDaemon),
    json::optional("state", &ThreadInfo::state), json::optional("priority", &ThreadInfo::priority),
    json::required("stackTrace", &ThreadInfo::stackTrace),
    json::required("tags", &ThreadInfo::tags));

json::Json ThreadInfo::toJson() const { return kThreadInfoFields.write(*this); }

json::Decoded<ThreadInfo> ThreadInfo::fromJson(const json::Json& value, const std::string& path) {
  return kThreadInfoFields.read(value, path);
}

constexpr auto kCustomLogFields = json::fields(json::required("timestamp", &CustomLog::timestamp),
                                               json::required("value", &CustomLog::value));

json::Json CustomLog::toJson() const { return kCustomLogFields.write(*this); }

json::Decoded<CustomLog> CustomLog::fromJson(const json::Json& json, const std::string& path) {
  return kCustomLogFields.read(json, path);
}

std::partial_ordering CustomLog::operator<=>(const CustomLog& other) const {
  if (timestamp < other.timestamp) return std::partial_ordering::less;
  if (timestamp > other.timestamp) return std::partial_ordering::greater;
  // Unordered makes both < and > false, so sorting {5, "a"} and {5, "b"} by < treats them as ties.
  // It makes <= false as well, which a caller may not expect of equal timestamps.
  return value == other.value ? std::partial_ordering::equivalent
                              : std::partial_ordering::unordered;
}

// Only exception and errorDump may be absent, and a null exception pointer stands for absence. The
// lists and the map are required even when empty, so JSON without "customLogs" fails to read.
constexpr auto kApplicationErrorFields =
    json::fields(json::required("id", &ApplicationError::id),
                 json::required("timestamp", &ApplicationError::timestamp),
                 json::required("dateTime", &ApplicationError::dateTime),
                 json::required("isFatal", &ApplicationError::isFatal),
                 json::optional("exception", &ApplicationError::exception),
                 json::required("threads", &ApplicationError::threads),
                 json::required("customData", &ApplicationError::customData),
                 json::required("customLogs", &ApplicationError::customLogs),
                 json::required("isAnrDetected", &ApplicationError::isAnrDetected),
                 json::optional("errorDump", &ApplicationError::errorDump));

json::Json ApplicationError::toJson() const { return kApplicationErrorFields.write(*this); }

json::Decoded<ApplicationError> ApplicationError::fromJson(const json::Json& value,
                                                           const std::string& path) {
  return kApplicationErrorFields.read(value, path);
}

bool ApplicationError::operator==(const ApplicationError& other) const {
  // Written out because a defaulted comparison would compare the exception pointers by address,
  // making two reports read from the same JSON unequal. A member added to the struct must be added
  // here too, or differences in it go unnoticed.
  return id == other.id && timestamp == other.timestamp && dateTime == other.dateTime &&
         isFatal == other.isFatal && ErrorDetail::equal(exception, other.exception) &&
         threads == other.threads && customData == other.customData &&
         customLogs == other.customLogs && isAnrDetected == other.isAnrDetected &&
         errorDump == other.errorDump;
}

// Both parts are required. The request's defaulted comparison uses the operator above, so its
// exception chains are compared by content too.
constexpr auto kErrorRequestFields = json::fields(json::required("error", &ErrorRequest::error),
                                                  json::required("state", &ErrorRequest::state));

json::Json ErrorRequest::toJson() const { return kErrorRequestFields.write(*this); }

json::Decoded<ErrorRequest> ErrorRequest::fromJson(const json::Json& value,
                                                   const std::string& path) {
  return kErrorRequestFields.read(value, path);
}

}  // namespace vernalo

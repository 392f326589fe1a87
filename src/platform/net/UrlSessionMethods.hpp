#pragma once
// The URL session's method table: the six task-creation forms and the session factory, each an
// entry under the platform's selector name. UrlSession's public forms call the entry in force, so
// whoever exchanges an entry with one of its own (runtime/RuntimeClass.hpp) sees every task and
// session made in the process; the replacement reaches the platform implementation through its own
// selector after the exchange. An entry taken out of the table leaves its form running the platform
// implementation directly.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/net/UrlSession.hpp"
#include "platform/runtime/RuntimeClass.hpp"

namespace vernalo::platform {

struct UrlSessionMethods {
  using TaskPtr = std::shared_ptr<UrlSessionTask>;

  using DataTaskWithRequestCompletion =
      std::function<TaskPtr(UrlSession&, UrlRequest, DataTaskCompletion)>;
  using DataTaskWithUrlCompletion = std::function<TaskPtr(UrlSession&, Url, DataTaskCompletion)>;
  using UploadTaskFromData = std::function<TaskPtr(UrlSession&, UrlRequest,
                                                   std::optional<std::string>, DataTaskCompletion)>;
  using DownloadTaskWithRequestCompletion =
      std::function<TaskPtr(UrlSession&, UrlRequest, DownloadTaskCompletion)>;
  using DataTaskWithRequest = std::function<TaskPtr(UrlSession&, UrlRequest)>;
  using DataTaskWithUrl = std::function<TaskPtr(UrlSession&, Url)>;
  using SessionFactory = std::function<std::shared_ptr<UrlSession>(
      UrlSessionConfiguration, std::shared_ptr<UrlSessionDelegate>,
      std::shared_ptr<DispatchQueue>)>;

  static constexpr std::string_view kDataTaskWithRequestCompletion =
      "dataTaskWithRequest:completionHandler:";
  static constexpr std::string_view kDataTaskWithUrlCompletion =
      "dataTaskWithURL:completionHandler:";
  static constexpr std::string_view kUploadTaskFromData =
      "uploadTaskWithRequest:fromData:completionHandler:";
  static constexpr std::string_view kDownloadTaskWithRequestCompletion =
      "downloadTaskWithRequest:completionHandler:";
  static constexpr std::string_view kDataTaskWithRequest = "dataTaskWithRequest:";
  static constexpr std::string_view kDataTaskWithUrl = "dataTaskWithURL:";
  // Class side; kept in the same table.
  static constexpr std::string_view kSessionFactory =
      "sessionWithConfiguration:delegate:delegateQueue:";

  // The session class ("NSURLSession"), its seven platform entries added on first use. Never
  // destroyed. Any thread.
  static RuntimeClass& sessionClass();
  // Adds the seven platform entries to `table` (a table of a test's own; the forms above always
  // use sessionClass()).
  static void addPlatformMethods(RuntimeClass& table);

  // A request for a bare URL, as the URL forms make it: the default 60 s time-out, no header
  // fields.
  static UrlRequest requestFor(const Url& url) { return UrlRequest(url); }
};

}  // namespace vernalo::platform

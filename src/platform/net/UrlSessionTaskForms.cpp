// The session's task forms and its factory, as the method table routes them, and the platform's
// own implementations behind the table's entries.

#include <fcntl.h>

#include <atomic>
#include <utility>

#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/net/UrlSessionMethods.hpp"

namespace vernalo::platform {
namespace {

using M = UrlSessionMethods;

// The folder download tasks write into: "tmp" under the sandbox root, owner-only.
std::optional<Sandbox::Path> downloadFolder() {
  // Asked for at the end of each download instead of being cached; nullopt makes that download
  // fail with cannotCreateFile.
  auto folder = Sandbox::root() / "tmp";
  if (!Sandbox::makeFolder(folder)) return std::nullopt;
  return folder;
}

}  // namespace

RuntimeClass& UrlSessionMethods::sessionClass() {
  // The static initialiser runs once, and concurrent first callers wait for it, so nobody sees the
  // table before its seven entries are in. `addPlatformMethods` works on the reference it is
  // given: calling `sessionClass()` from inside this initialiser would re-enter it.
  static auto* table = [] {
    auto* made = new RuntimeClass("NSURLSession");
    addPlatformMethods(*made);
    return made;
  }();
  return *table;
}

// The entries call the session's `new…` functions and `makeSession`, not the public forms. A
// public form looks its selector up in the table again, so an entry calling it would recurse
// without end.
void UrlSessionMethods::addPlatformMethods(RuntimeClass& table) {
  RuntimeClass* made = &table;
  made->addMethod<DataTaskWithRequestCompletion>(
      kDataTaskWithRequestCompletion,
      [](UrlSession& session, UrlRequest request, DataTaskCompletion completion) {
        // The last argument is false in the forms that have a completion parameter, even when the
        // completion passed is empty. The two forms without that parameter pass an empty
        // completion and true.
        return session.newTask(std::move(request), std::move(completion), false);
      });
  made->addMethod<DataTaskWithUrlCompletion>(
      kDataTaskWithUrlCompletion, [](UrlSession& session, Url url, DataTaskCompletion completion) {
        return session.newTask(requestFor(url), std::move(completion), false);
      });
  made->addMethod<UploadTaskFromData>(
      kUploadTaskFromData, [](UrlSession& session, UrlRequest request,
                              std::optional<std::string> data, DataTaskCompletion completion) {
        return session.newUploadTask(std::move(request), std::move(data), std::move(completion));
      });
  made->addMethod<DownloadTaskWithRequestCompletion>(
      kDownloadTaskWithRequestCompletion,
      [](UrlSession& session, UrlRequest request, DownloadTaskCompletion completion) {
        return session.newDownloadTask(std::move(request), std::move(completion));
      });
  made->addMethod<DataTaskWithRequest>(kDataTaskWithRequest,
                                       [](UrlSession& session, UrlRequest request) {
                                         return session.newTask(std::move(request), {}, true);
                                       });
  made->addMethod<DataTaskWithUrl>(kDataTaskWithUrl, [](UrlSession& session, Url url) {
    return session.newTask(requestFor(url), {}, true);
  });
  made->addMethod<SessionFactory>(
      kSessionFactory,
      [](UrlSessionConfiguration configuration, std::shared_ptr<UrlSessionDelegate> delegate,
         std::shared_ptr<DispatchQueue> delegateQueue) {
        // A class-side entry: it has no session argument, since the session is what it makes.
        return UrlSession::makeSession(std::move(configuration), std::move(delegate),
                                       std::move(delegateQueue));
      });
}

// ---- the public forms: through the entry in force, else the platform's own ----

std::shared_ptr<UrlSession> UrlSession::make(UrlSessionConfiguration configuration,
                                             std::shared_ptr<UrlSessionDelegate> delegate) {
  // Goes through the three-argument form with a null queue, so the one factory entry sees sessions
  // made either way.
  return make(std::move(configuration), std::move(delegate), nullptr);
}

std::shared_ptr<UrlSession> UrlSession::make(UrlSessionConfiguration configuration,
                                             std::shared_ptr<UrlSessionDelegate> delegate,
                                             std::shared_ptr<DispatchQueue> delegateQueue) {
  // `entry` is null once the selector has been taken out of the table. The arguments are moved
  // only inside the branch, which returns, so the fallback below still has them whole. The other
  // forms follow the same pattern.
  if (auto entry = M::sessionClass().method<M::SessionFactory>(M::kSessionFactory)) {
    return (*entry)(std::move(configuration), std::move(delegate), std::move(delegateQueue));
  }
  return makeSession(std::move(configuration), std::move(delegate), std::move(delegateQueue));
}

std::shared_ptr<UrlSessionTask> UrlSession::dataTask(UrlRequest request,
                                                     DataTaskCompletion completion) {
  if (auto entry = M::sessionClass().method<M::DataTaskWithRequestCompletion>(
          M::kDataTaskWithRequestCompletion)) {
    return (*entry)(*this, std::move(request), std::move(completion));
  }
  return newTask(std::move(request), std::move(completion), false);
}

std::shared_ptr<UrlSessionTask> UrlSession::dataTask(const Url& url,
                                                     DataTaskCompletion completion) {
  // Looked up under the URL selector, without passing through `dataTask(UrlRequest, …)`. Code that
  // replaces only the request entry is not called by this form; to see both, it has to exchange
  // both.
  if (auto entry =
          M::sessionClass().method<M::DataTaskWithUrlCompletion>(M::kDataTaskWithUrlCompletion)) {
    return (*entry)(*this, url, std::move(completion));
  }
  return newTask(M::requestFor(url), std::move(completion), false);
}

std::shared_ptr<UrlSessionTask> UrlSession::uploadTask(UrlRequest request,
                                                       std::optional<std::string> data,
                                                       DataTaskCompletion completion) {
  if (auto entry = M::sessionClass().method<M::UploadTaskFromData>(M::kUploadTaskFromData)) {
    return (*entry)(*this, std::move(request), std::move(data), std::move(completion));
  }
  return newUploadTask(std::move(request), std::move(data), std::move(completion));
}

std::shared_ptr<UrlSessionTask> UrlSession::downloadTask(UrlRequest request,
                                                         DownloadTaskCompletion completion) {
  if (auto entry = M::sessionClass().method<M::DownloadTaskWithRequestCompletion>(
          M::kDownloadTaskWithRequestCompletion)) {
    return (*entry)(*this, std::move(request), std::move(completion));
  }
  return newDownloadTask(std::move(request), std::move(completion));
}

// Has a selector of its own, apart from the completion form's, and the fallback must pass the same
// empty completion and true as the platform entry does.
std::shared_ptr<UrlSessionTask> UrlSession::dataTask(UrlRequest request) {
  if (auto entry = M::sessionClass().method<M::DataTaskWithRequest>(M::kDataTaskWithRequest)) {
    return (*entry)(*this, std::move(request));
  }
  return newTask(std::move(request), {}, true);
}

std::shared_ptr<UrlSessionTask> UrlSession::dataTask(const Url& url) {
  if (auto entry = M::sessionClass().method<M::DataTaskWithUrl>(M::kDataTaskWithUrl)) {
    return (*entry)(*this, url);
  }
  return newTask(M::requestFor(url), {}, true);
}

// ---- the platform's own upload and download ----

std::shared_ptr<UrlSessionTask> UrlSession::newUploadTask(UrlRequest request,
                                                          std::optional<std::string> data,
                                                          DataTaskCompletion completion) {
  // The body set is the `data` argument, and a missing one becomes an empty string, so an upload
  // has a body even when it is zero bytes long.
  request.setBody(data ? std::move(data) : std::optional<std::string>(std::string()));
  // Only fills a gap: a request that already says PUT stays PUT, and one with no method becomes
  // POST.
  if (!request.method()) request.setMethod("POST");
  return newTask(std::move(request), std::move(completion), false);
}

std::shared_ptr<UrlSessionTask> UrlSession::newDownloadTask(UrlRequest request,
                                                            DownloadTaskCompletion completion) {
  // Without this check the wrapper below would be a non-empty completion that calls an empty one.
  // With it, no temporary file is written, since nobody could receive its path.
  if (!completion) return newTask(std::move(request), {}, false);
  return newTask(
      std::move(request),
      [completion = std::move(completion)](DataTaskOutcome outcome) mutable {
        // A failed transfer passes its error on unchanged, before any folder or file is made.
        if (!outcome) {
          completion(std::unexpected(std::move(outcome.error())));
          return;
        }
        auto folder = downloadFolder();
        auto fs = FileSystem::shared();
        // The random UUID gives each download its own file, so downloads finishing together do not
        // collide. The empty path used when there is no folder is never written to, because the
        // next test stops at `!folder`.
        const auto path = folder ? *folder / ("CFNetworkDownload_" + Uuid::randomString() + ".tmp")
                                 : Sandbox::Path();
        // The body is already whole in memory and is written in one call; mode 0600 lets only the
        // owner read and write the file.
        if (!folder || !fs->writeNewFile(path, outcome->body, 0600)) {
          // The error carries the URL from the response, or none when the response has none.
          // `outcome->response` is still intact here, as it is moved only on the success path.
          const auto& url = outcome->response.url();
          completion(std::unexpected(
              PlatformError::url(UrlErrorCode::cannotCreateFile,
                                 url ? std::optional(url->absoluteString()) : std::nullopt)));
          return;
        }
        // The file lasts only as long as this call, since it is removed as soon as the completion
        // returns. A completion must read, copy or move it before returning; handing just the path
        // to another thread for later leaves that thread without a file.
        completion(DownloadTaskResult{Url::fileUrl(path.string()), std::move(outcome->response)});
        (void)fs->remove(path);
      },
      false);
}

}  // namespace vernalo::platform

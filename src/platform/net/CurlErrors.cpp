#include "platform/net/CurlErrors.hpp"

#include <cerrno>

#include "platform/net/CurlTransfer.hpp"

namespace vernalo::platform::detail {
namespace {

// How a row's URL error is refined by what else the transfer knows.
enum class Refine {
  none,
  // The connect failed because no route leads anywhere: the device is not connected.
  unreachableIsOffline,
  // The handshake's own verdict (delegate refusal, system error) comes first.
  tlsVerdict,
};

struct Row {
  CURLcode curl;
  UrlErrorCode url;
  Refine refine = Refine::none;
};

// Every curl code not listed is `unknown`.
constexpr Row kRows[] = {
    {CURLE_OPERATION_TIMEDOUT, UrlErrorCode::timedOut},
    {CURLE_COULDNT_RESOLVE_HOST, UrlErrorCode::cannotFindHost},
    {CURLE_COULDNT_RESOLVE_PROXY, UrlErrorCode::cannotFindHost},
    {CURLE_COULDNT_CONNECT, UrlErrorCode::cannotConnectToHost, Refine::unreachableIsOffline},
    {CURLE_GOT_NOTHING, UrlErrorCode::networkConnectionLost},
    {CURLE_PARTIAL_FILE, UrlErrorCode::networkConnectionLost},
    {CURLE_RECV_ERROR, UrlErrorCode::networkConnectionLost},
    {CURLE_SEND_ERROR, UrlErrorCode::networkConnectionLost},
    {CURLE_HTTP2, UrlErrorCode::networkConnectionLost},
    {CURLE_HTTP2_STREAM, UrlErrorCode::networkConnectionLost},
    {CURLE_TOO_MANY_REDIRECTS, UrlErrorCode::httpTooManyRedirects},
    {CURLE_UNSUPPORTED_PROTOCOL, UrlErrorCode::unsupportedUrl},
    {CURLE_URL_MALFORMAT, UrlErrorCode::badUrl},
    {CURLE_BAD_CONTENT_ENCODING, UrlErrorCode::cannotDecodeContentData},
    {CURLE_WEIRD_SERVER_REPLY, UrlErrorCode::badServerResponse},
    {CURLE_FILESIZE_EXCEEDED, UrlErrorCode::dataLengthExceedsMaximum},
    {CURLE_SSL_CERTPROBLEM, UrlErrorCode::clientCertificateRequired},
    {CURLE_SSL_CLIENTCERT, UrlErrorCode::clientCertificateRequired},
    {CURLE_PEER_FAILED_VERIFICATION, UrlErrorCode::serverCertificateUntrusted, Refine::tlsVerdict},
    {CURLE_SSL_CONNECT_ERROR, UrlErrorCode::secureConnectionFailed, Refine::tlsVerdict},
    {CURLE_SSL_CACERT_BADFILE, UrlErrorCode::secureConnectionFailed, Refine::tlsVerdict},
    {CURLE_SSL_ENGINE_INITFAILED, UrlErrorCode::secureConnectionFailed, Refine::tlsVerdict},
    {CURLE_SSL_CIPHER, UrlErrorCode::secureConnectionFailed, Refine::tlsVerdict},
    {CURLE_SSL_ISSUER_ERROR, UrlErrorCode::secureConnectionFailed, Refine::tlsVerdict},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, UrlErrorCode::secureConnectionFailed, Refine::tlsVerdict},
    {CURLE_SSL_INVALIDCERTSTATUS, UrlErrorCode::secureConnectionFailed, Refine::tlsVerdict},
    {CURLE_SSL_SHUTDOWN_FAILED, UrlErrorCode::secureConnectionFailed, Refine::tlsVerdict},
    {CURLE_SSL_CRL_BADFILE, UrlErrorCode::secureConnectionFailed, Refine::tlsVerdict},
};

Row rowFor(CURLcode result) {
  for (const Row& row : kRows) {
    if (row.curl == result) return row;
  }
  return Row{result, UrlErrorCode::unknown};
}

}  // namespace

PlatformError transferError(const Transfer& transfer, CURLcode result) {
  const auto& requestUrl = transfer.task->originalRequest().url();
  std::optional<std::string> url;
  if (requestUrl) url = requestUrl->absoluteString();
  const std::string detail =
      transfer.errorBuffer[0] != '\0' ? transfer.errorBuffer : curl().curl_easy_strerror(result);
  const Row row = rowFor(result);
  UrlErrorCode code = row.url;
  switch (row.refine) {
    case Refine::none:
      break;
    case Refine::unreachableIsOffline: {
      long osError = 0;
      curl().curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &osError);
      if (osError == ENETUNREACH) code = UrlErrorCode::notConnectedToInternet;
      break;
    }
    case Refine::tlsVerdict:
      if (transfer.trust.systemError) {
        PlatformError error = *transfer.trust.systemError;
        error.failingUrl = url;
        return error;
      }
      // The delegate refused a chain the system trusted (a pin it did not find): a certificate
      // failure the host sees as one, never a cancellation it did not ask for.
      if (transfer.trust.delegateRefused) {
        return PlatformError::url(UrlErrorCode::serverCertificateUntrusted, url,
                                  "the session's delegate refused the server's certificate");
      }
      break;
  }
  return PlatformError::url(code, url, detail);
}

}  // namespace vernalo::platform::detail

#pragma once
// A URL or relative reference in the generic syntax of RFC 3986, as the platform's URL parser reads
// it: absolute URLs ("https://host:8443/p?q#f"), scheme-less references ("host/path", "/path",
// "../x"), and resolution of a reference against a base.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vernalo/Export.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT Url {
 public:
  // Parses `text`. Returns none for text the platform refuses: empty text, characters outside the
  // URL character set (spaces, controls, non-ASCII, "<>\"{}|\\^`"), malformed percent escapes, a
  // bad port. A text without a scheme is a relative reference: it parses, with no scheme and no
  // host
  // ("api.example.com/v1" is a path; "localhost:8080" has the scheme "localhost").
  static std::optional<Url> parse(std::string_view text);

  // Parses `text` as a reference and resolves it against `base` (RFC 3986 section 5.2). Returns
  // none when `text` does not parse or `base` is itself relative and `text` is too. An empty `text`
  // names `base` without its fragment.
  static std::optional<Url> parse(std::string_view text, const Url& base);

  // A file URL for an absolute local path (characters outside the URL set are percent-encoded).
  static Url fileUrl(std::string_view absolutePath);

  // The whole URL text as parsed or resolved (relative references resolved, dot segments removed).
  const std::string& absoluteString() const { return text_; }

  // Scheme as written ("HTTPS" stays "HTTPS"); empty for a relative reference.
  const std::string& scheme() const { return scheme_; }
  // Host as written, percent escapes kept; none when the URL has no authority (or an empty host).
  // Compare hosts with hostEquals(): host names are case-insensitive.
  const std::optional<std::string>& host() const { return host_; }
  std::optional<std::uint16_t> port() const { return port_; }
  // The port in use: the explicit one, else 80 for http, 443 for https, none otherwise.
  std::optional<std::uint16_t> effectivePort() const;
  const std::optional<std::string>& user() const { return user_; }
  const std::optional<std::string>& password() const { return password_; }

  // The path percent-decoded, with a trailing "/" removed unless the path is "/" (the platform's
  // `path`). "" when there is none.
  std::string path() const;
  // The path as written, percent escapes kept, "" when there is none.
  const std::string& encodedPath() const { return path_; }
  // The query without "?", escapes kept; none when there is no "?".
  const std::optional<std::string>& query() const { return query_; }
  // The fragment without "#"; none when there is no "#".
  const std::optional<std::string>& fragment() const { return fragment_; }

  bool isRelative() const { return scheme_.empty(); }
  bool isFileUrl() const;
  // True for schemes http and https (any letter case).
  bool isHttp() const;

  // Host lower-cased (the form the trust checks compare), none when there is no host.
  std::optional<std::string> normalizedHost() const;
  // Case-insensitive host comparison.
  bool hostEquals(std::string_view otherHost) const;

  // This URL with one path component appended ("/" inserted when needed; the component is
  // percent-encoded, "/" inside it kept).
  Url appendingPathComponent(std::string_view component) const;
  // Scheme, host and port of the URL, e.g. "https://api.example.com:8443"; empty for relative URLs.
  std::string origin() const;

  // Equal when the texts are equal except for the letter case of scheme and host.
  bool operator==(const Url& other) const;

 private:
  Url() = default;
  void rebuildText();

  std::string text_;
  std::string scheme_;
  bool hasAuthority_ = false;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Percent-decodes `text`; none when an escape is malformed.
VERNALO_EXPORT std::optional<std::string> percentDecode(std::string_view text);

}  // namespace vernalo::platform

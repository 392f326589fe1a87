/*
 * Table-driven checks of URL parsing, reference resolution, comparison and building, followed by
 * the request, response and error types that sit beside them. Parsing returns an optional, so a
 * rejected text shows up as an empty result, not as an exception. The accepted URL is then read
 * through two views: the absolute string keeps the text as it was given, while the parts are split
 * out and partly decoded.
 */
#include "platform/net/Url.hpp"

#include <gtest/gtest.h>

#include "platform/net/HttpUrlResponse.hpp"
#include "platform/net/PlatformError.hpp"
#include "platform/net/UrlRequest.hpp"

namespace vernalo::platform {
namespace {

// A rejected text sets only the first two members. The remaining defaults are never compared,
// since the loop moves on before it reads them.
struct ParseCase {
  const char* text;
  bool parses;
  const char* scheme = "";
  std::optional<std::string> host = std::nullopt;
  std::optional<std::uint16_t> port = std::nullopt;
  const char* path = "";
  std::optional<std::string> query = std::nullopt;
};

TEST(UrlTest, ParsesWhatThePlatformAccepts) {
  // Without "//" the text before a colon is taken as the scheme, so "localhost:8080" has scheme
  // "localhost", no host and path "8080". With no colon at all, "api.example.com/v1" is entirely
  // path.
  const ParseCase cases[] = {
      {"https://api.example.com/v1/sdk?a=1&b=2#frag",
       true,
       "https",
       "api.example.com",
       {},
       "/v1/sdk",
       "a=1&b=2"},
      {"HTTPS://API.Example.COM:8443", true, "HTTPS", "API.Example.COM", 8443, ""},
      {"http://user:pw@127.0.0.1:8080/p%20q/", true, "http", "127.0.0.1", 8080, "/p q"},
      {"http://[::1]:9/x", true, "http", "[::1]", 9, "/x"},
      {"file:///tmp/cert.pem", true, "file", {}, {}, "/tmp/cert.pem"},
      {"api.example.com/v1", true, "", {}, {}, "api.example.com/v1"},
      {"localhost:8080", true, "localhost", {}, {}, "8080"},
      {"/sdk/sessions", true, "", {}, {}, "/sdk/sessions"},
      {"../up?q", true, "", {}, {}, "../up", "q"},
      {"http://host:/", true, "http", "host", {}, "/"},
      {"", false},
      {"http://exa mple.com/", false},
      {"http://example.com/a b", false},
      {"http://example.com/%zz", false},
      {"http://example.com:99999/", false},
      {"http://example.com:80a/", false},
      {"http://[::1/", false},
      {"https://exämple.com/", false},
      {"http://example.com/<tag>", false},
      {"1http://x", false},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_EQ(url.has_value(), c.parses) << c.text;
    // Past the assertion above, an empty result means the rejection was expected, and there is
    // nothing to dereference.
    if (!url) continue;
    EXPECT_EQ(url->absoluteString(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme) << c.text;
    EXPECT_EQ(url->host(), c.host) << c.text;
    EXPECT_EQ(url->port(), c.port) << c.text;
    // The path comes back percent-decoded and without its trailing slash: "/p%20q/" reads as "/p
    // q", yet a lone "/" stays.
    EXPECT_EQ(url->path(), c.path) << c.text;
    EXPECT_EQ(url->query(), c.query) << c.text;
  }
}

TEST(UrlTest, ResolvesReferencesAgainstABase) {
  // The last segment "d;p" is dropped before a relative path is merged, so "g" lands in "/b/c/".
  // Surplus ".." steps stop at the root: "../../../g" gives "/g".
  auto base = Url::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  // RFC 3986 section 5.4.
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g/../h", "http://a/b/c/h"},
      {"https://other/x", "https://other/x"},
  };
  for (const auto& [reference, expected] : cases) {
    auto resolved = Url::parse(reference, *base);
    ASSERT_TRUE(resolved) << reference;
    EXPECT_EQ(resolved->absoluteString(), expected) << reference;
  }
  // "relative/base" parses by itself but has no scheme, so nothing can be resolved against it.
  EXPECT_FALSE(Url::parse("g", *Url::parse("relative/base")));
}

TEST(UrlTest, HostsCompareWithoutLetterCase) {
  auto upper = Url::parse("HTTPS://API.Example.com/Path");
  auto lower = Url::parse("https://api.example.com/Path");
  ASSERT_TRUE(upper && lower);
  // Scheme and host are compared without case although both objects keep their own spelling.
  EXPECT_EQ(*upper, *lower);
  EXPECT_TRUE(upper->hostEquals("api.EXAMPLE.com"));
  EXPECT_EQ(upper->normalizedHost(), "api.example.com");
  EXPECT_EQ(upper->origin(), "https://api.example.com");
  // The path does count letter case: "/Path" and "/path" are different URLs.
  EXPECT_NE(*upper, *Url::parse("https://api.example.com/path"));
}

TEST(UrlTest, AppendsPathComponents) {
  auto base = Url::parse("https://api.example.com/v1");
  ASSERT_TRUE(base);
  // A slash inside the component stays a separator and is not escaped.
  EXPECT_EQ(base->appendingPathComponent("sdk/sessions").absoluteString(),
            "https://api.example.com/v1/sdk/sessions");
  // A leading slash does not double the joint, and the space is escaped.
  EXPECT_EQ(Url::parse("https://h")->appendingPathComponent("/a b").absoluteString(),
            "https://h/a%20b");
  EXPECT_EQ(Url::fileUrl("/tmp/a b.pem").absoluteString(), "file:///tmp/a%20b.pem");
  EXPECT_EQ(Url::fileUrl("/tmp/a b.pem").path(), "/tmp/a b.pem");
}

TEST(UrlTest, RequestAndResponseHelpers) {
  UrlRequest request;
  EXPECT_FALSE(request.method());
  EXPECT_EQ(request.effectiveMethod(), "GET");
  EXPECT_EQ(request.timeoutInterval(), kDefaultRequestTimeout);
  // Names differing only in case share one field: the values join in order as "a,b", and one
  // remove clears both.
  request.headers().add("Accept", "a");
  request.headers().add("ACCEPT", "b");
  EXPECT_EQ(request.value("accept"), "a,b");
  EXPECT_TRUE(request.headers().remove("aCCept"));
  EXPECT_TRUE(request.headers().empty());

  HttpUrlResponse response(
      Url::parse("https://h/x"), 202, "HTTP/1.1",
      {{"Content-Length", "12"}, {"Content-Type", "Application/JSON; charset=utf-8"}});
  EXPECT_EQ(response.expectedContentLength(), 12);
  // The parameter after the semicolon is cut off and the rest lower-cased.
  EXPECT_EQ(response.mimeType(), "application/json");
  EXPECT_EQ(response.value("content-length"), "12");

  auto error = PlatformError::url(UrlErrorCode::timedOut, "https://h/x");
  EXPECT_EQ(error.domain, "NSURLErrorDomain");
  EXPECT_EQ(error.code, -1001);
  EXPECT_EQ(error.localizedDescription, "The request timed out.");
  EXPECT_TRUE(error.isUrlError(UrlErrorCode::timedOut));
}

}  // namespace
}  // namespace vernalo::platform

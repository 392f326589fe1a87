/*
 * Checks the fixed request headers, the texts of SimplifiedAPIError, the mapping of transport
 * errors to its kinds, and the JSON form of APIError. The header tests replace the framework
 * bundle, which is state of the whole process, and so go through the FrameworkBundle guard. The
 * mapping tests pass the configuration either as a plain pointer, which may be null, or through
 * ConfigurationInForce, whose published value can change between calls.
 */
#include <vernalo/APIError.hpp>

#include "api/APIErrorJson.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "api/ErrorMapper.hpp"
#include "api/RequestConfig.hpp"
#include "api/SimplifiedAPIError.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "platform/foundation/Bundle.hpp"

namespace vernalo {
namespace {

// The framework's bundle of one test: the process's default comes back when the test ends.
class FrameworkBundle {
 public:
  explicit FrameworkBundle(std::shared_ptr<platform::Bundle> bundle) { set(std::move(bundle)); }
  // Runs on an early return from a failed assertion too, so a test's bundle cannot leak into the
  // tests after it.
  ~FrameworkBundle() { platform::Bundle::setFramework(nullptr); }
  // A copy would reset the process's bundle when it went away, while the other guard was still
  // meant to be in force.
  FrameworkBundle(const FrameworkBundle&) = delete;
  FrameworkBundle& operator=(const FrameworkBundle&) = delete;
  // Swaps the bundle within one test without passing through the default; the destructor still
  // resets once at the end.
  void set(std::shared_ptr<platform::Bundle> bundle) {
    platform::Bundle::setFramework(std::move(bundle));
  }
};

// The build number is always "77", so a test can tell whether the version and build headers were
// mixed up.
std::shared_ptr<platform::Bundle> versioned(const std::string& version) {
  return platform::Bundle::withInfoDictionary(
      {{"CFBundleShortVersionString", platform::PropertyValue(version)},
       {"CFBundleVersion", platform::PropertyValue(std::string("77"))}});
}

TEST(RequestHeaders, SixFixedHeadersWithFallbacks) {
  struct Case {
    const char* name;
    std::shared_ptr<platform::Bundle> bundle;
  };
  // Three ways of having no usable string: no dictionary, an empty one, and entries of another
  // type. An integer 2 or a true is not converted to text; the fallbacks "0.0.1" and "100" apply
  // to all three.
  const Case cases[] = {
      {"no info dictionary", platform::Bundle::withoutInfoDictionary()},
      {"no entries", platform::Bundle::withInfoDictionary({})},
      {"entries that are not strings",
       platform::Bundle::withInfoDictionary(
           {{"CFBundleShortVersionString", platform::PropertyValue(std::int64_t{2})},
            {"CFBundleVersion", platform::PropertyValue(true)}})},
  };
  for (const Case& c : cases) {
    // Lives for one turn of the loop, so each case's bundle is gone before the next is installed.
    FrameworkBundle framework(c.bundle);
    auto headers = RequestConfig::globalHeaders();
    const std::map<std::string, std::string> expected{
        {"Accept", "application/json"},
        {"Accept-Encoding", "gzip"},
        {"Content-Type", "application/json; charset=utf-8"},
        {"x-tremok-sdk-version", "0.0.1"},
        {"x-tremok-sdk-build", "100"},
        {"x-tremok-sdk-platform", "iOS"},
    };
    // Compares the whole map, so an additional header fails the test just as a missing one does.
    EXPECT_EQ(headers, expected) << c.name;
  }
}

TEST(RequestHeaders, VersionAndBuildAreReadOnEveryCall) {
  FrameworkBundle framework(versioned("2.3.4"));
  EXPECT_EQ(RequestConfig::globalHeaders().at("x-tremok-sdk-version"), "2.3.4");
  // The second version is installed after a first read; a value cached by that read would still
  // say 2.3.4.
  framework.set(versioned("2.3.5"));
  auto headers = RequestConfig::globalHeaders();
  EXPECT_EQ(headers.at("x-tremok-sdk-version"), "2.3.5");
  EXPECT_EQ(headers.at("x-tremok-sdk-build"), "77");
  EXPECT_EQ(headers.size(), 6u);
}

TEST(SimplifiedAPIError, Descriptions) {
  auto underlying = UnderlyingError::make("Other", 7, "disk on fire");
  // The outer parentheses are part of the payload, so appending it to "decodingError" gives the
  // full textual form with the domain, code and quoted message.
  const std::string payload = R"((Error Domain=Other Code=7 "disk on fire"))";
  struct Case {
    SimplifiedAPIError error;
    const char* text;
    std::string textualForm;
  };
  // The kinds that carry something show it in both texts, as 503 does in "HTTP error: 503" and
  // "httpError(503)". The others have a bare name as textual form and a fixed sentence as
  // description.
  const Case cases[] = {
      {SimplifiedAPIError::decodingError(underlying), "Decoding error: disk on fire",
       "decodingError" + payload},
      {SimplifiedAPIError::encodingError(underlying), "Encoding error: disk on fire",
       "encodingError" + payload},
      {SimplifiedAPIError::httpError(503), "HTTP error: 503", "httpError(503)"},
      {SimplifiedAPIError::networkError(underlying), "Network error: disk on fire",
       "networkError" + payload},
      {SimplifiedAPIError::invalidRequest(), "Invalid request", "invalidRequest"},
      {SimplifiedAPIError::invalidURL(), "Invalid URL", "invalidURL"},
      {SimplifiedAPIError::invalidResponse(), "Invalid response", "invalidResponse"},
      {SimplifiedAPIError::noData(), "No data received", "noData"},
      {SimplifiedAPIError::tokenMissing(), "API token missing", "tokenMissing"},
      {SimplifiedAPIError::tokenRefreshFailed(), "Token refresh failed", "tokenRefreshFailed"},
      {SimplifiedAPIError::maxRetriesExceeded(), "Maximum retries exceeded", "maxRetriesExceeded"},
      {SimplifiedAPIError::cancelled(), "Request was cancelled", "cancelled"},
      {SimplifiedAPIError::sslPinningFailed(), "SSL pinning validation failed", "sslPinningFailed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.errorDescription(), c.text);
    EXPECT_EQ(c.error.textualForm(), c.textualForm);
  }
}

// The helper takes the pem before the base, but the constructor wants the base first. Both have
// the same type, so a mix-up would compile and quietly change what the mapping tests cover.
SdkConfiguration configuration(std::optional<std::string> pem, std::optional<std::string> base) {
  return SdkConfiguration("key", std::move(base), std::move(pem), std::nullopt, LogLevel::error);
}

TEST(ErrorMapper, Table) {
  using Kind = SimplifiedAPIError::Kind;
  // Only this configuration has both a pem and a non-empty base URL. The next two each lack one of
  // them, which shows that pinning needs both.
  const auto pinned = configuration("https://h/cert.pem", "https://api.example");
  const auto noPem = configuration(std::nullopt, "https://api.example");
  const auto emptyBase = configuration("https://h/cert.pem", "");
  auto url = [](std::int64_t code) {
    return UnderlyingError::make(UnderlyingError::kUrlErrorDomain, code, "url error");
  };
  struct Case {
    std::shared_ptr<const UnderlyingError> error;
    const SdkConfiguration* config;
    Kind kind;
  };
  // One certificate code gives different kinds depending on the configuration: with pinned it is
  // sslPinningFailed, with noPem, emptyBase or null it is networkError. Cancellation is recognised
  // without any configuration. The last row uses -999, the URL domain's cancellation code, under
  // another domain and must stay a networkError, because the codes only mean something within
  // their domain.
  const Case cases[] = {
      {url(ErrorMapper::kUrlErrorCancelled), nullptr, Kind::cancelled},
      {url(ErrorMapper::kUrlErrorCancelled), &pinned, Kind::cancelled},
      {url(ErrorMapper::kUrlErrorServerCertificateUntrusted), &pinned, Kind::sslPinningFailed},
      {url(ErrorMapper::kUrlErrorSecureConnectionFailed), &pinned, Kind::sslPinningFailed},
      {url(ErrorMapper::kUrlErrorServerCertificateHasBadDate), &pinned, Kind::sslPinningFailed},
      {url(ErrorMapper::kUrlErrorServerCertificateHasUnknownRoot), &pinned, Kind::sslPinningFailed},
      {url(ErrorMapper::kUrlErrorServerCertificateNotYetValid), &pinned, Kind::sslPinningFailed},
      {url(ErrorMapper::kUrlErrorServerCertificateUntrusted), &noPem, Kind::networkError},
      {url(ErrorMapper::kUrlErrorServerCertificateUntrusted), &emptyBase, Kind::networkError},
      {url(ErrorMapper::kUrlErrorServerCertificateUntrusted), nullptr, Kind::networkError},
      {url(ErrorMapper::kUrlErrorNotConnectedToInternet), &pinned, Kind::networkError},
      {UnderlyingError::make("OtherDomain", -999, "x"), &pinned, Kind::networkError},
  };
  for (const auto& c : cases) {
    auto mapped = ErrorMapper::mapTransportError(c.error, c.config);
    EXPECT_EQ(mapped.kind(), c.kind) << c.error->domain << " " << c.error->code;
    if (c.kind == Kind::networkError) {
      // Compares pointers, so the mapped error must hold the very object passed in, not an equal
      // copy.
      EXPECT_EQ(mapped.underlying(), c.error);
    }
  }
}

TEST(ErrorMapper, ReadsTheConfigurationInForceAndPassesItsOwnErrorsThrough) {
  ConfigurationInForce inForce;
  inForce.publish(configuration("https://h/cert.pem", "https://api.example"));
  platform::PlatformError tls(UnderlyingError::kUrlErrorDomain,
                              ErrorMapper::kUrlErrorServerCertificateUntrusted, "untrusted");
  EXPECT_EQ(ErrorMapper::mapTransportError(tls, inForce).kind(),
            SimplifiedAPIError::Kind::sslPinningFailed);
  // Publishing again, without a pem this time, must change the answer for the same error, so the
  // mapper has to read the configuration at each call.
  inForce.publish(configuration(std::nullopt, "https://api.example"));
  auto mapped = ErrorMapper::mapTransportError(tls, inForce);
  ASSERT_EQ(mapped.kind(), SimplifiedAPIError::Kind::networkError);
  EXPECT_EQ(mapped.underlying()->localizedDescription, "untrusted");

  // An error that already is a SimplifiedAPIError keeps its kind and status code and is not
  // wrapped as a network error.
  auto http = ErrorMapper::mapTransportError(SimplifiedAPIError::httpError(418));
  EXPECT_EQ(http.kind(), SimplifiedAPIError::Kind::httpError);
  EXPECT_EQ(http.statusCode(), 418);
}

TEST(APIError, PlatformViewAndJson) {
  APIError error(-4, "The SDK is stopped or event logging is off; the event was not stored");
  EXPECT_STREQ(APIError::errorDomain(), "qx.vernalo.APIError");
  EXPECT_EQ(error.errorCode(), -4);
  // The user info repeats the detail under the localized description key, so platform code that
  // reads either one sees the same text.
  EXPECT_EQ(error.errorUserInfo().at(APIError::kLocalizedDescriptionKey), error.detail());
  EXPECT_EQ(error.localizedDescription(), error.detail());

  EXPECT_EQ(
      WireForm<APIError>::toJson(error).dump(),
      R"({"code":-4,"detail":"The SDK is stopped or event logging is off; the event was not stored"})");
  auto back = WireForm<APIError>::fromJson(WireForm<APIError>::toJson(error));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, error);
  // Both keys are required, and the next check shows that a code given as the string "1" is not
  // converted to a number.
  EXPECT_FALSE(WireForm<APIError>::fromJson(json::Json::parse(R"({"code":1})")).has_value());
  EXPECT_FALSE(
      WireForm<APIError>::fromJson(json::Json::parse(R"({"code":"1","detail":"x"})")).has_value());
}

}  // namespace
}  // namespace vernalo

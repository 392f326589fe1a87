#include "monitors/netperf/URLProcessor.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vernalo {
namespace {

TEST(URLProcessorTest, EachRuleGivesItsTextAndAPassingUrlKeepsSchemeHostPortAndPath) {
  const std::string host255(255, 'h');
  struct Case {
    std::string url;
    std::set<std::string> whitelist;
    std::string expected;  // the sanitised URL, or the error text
  };
  const Case cases[] = {
      {"", {}, "URL cannot be empty"},
      {"http://exa mple.com/", {}, "Invalid URL format"},
      {"ftp://example.com/file", {}, "URL must use HTTP or HTTPS scheme"},
      {"HTTPS://example.com/a", {}, "HTTPS://example.com/a"},
      {"http:///no-host", {}, "URL must have a valid host"},
      {"https://" + host255 + "/", {}, "https://" + host255 + "/"},
      {"https://" + host255 + "h/", {}, "Host length exceeds maximum allowed (255 characters)"},
      {"https://API.example.com/v1",
       {"api.example.com"},
       "Host is not in the whitelist. Whitelisted Hosts: [\"api.example.com\"]. Host: "
       "API.example.com."},
      {"https://other.org/",
       {"b.example.com", "a.example.com"},
       "Host is not in the whitelist. Whitelisted Hosts: [\"a.example.com\", \"b.example.com\"]. "
       "Host: other.org."},
      {"https://api.example.com/v1", {"api.example.com"}, "https://api.example.com/v1"},
      {"https://anyone.example/x", {}, "https://anyone.example/x"},
      {"https://user:secret@api.example.com:8443/p/q?token=abc#frag",
       {},
       "https://api.example.com:8443/p/q"},
      {"http://example.com:0/", {}, "Port must be -1 or greater than 0"},
  };
  for (const auto& c : cases) {
    URLProcessor processor(URLValidationConfig::withHosts(c.whitelist));
    auto result = processor.processAndValidateURL(c.url);
    EXPECT_EQ(result ? result->absoluteString() : result.error().message, c.expected)
        << c.url.substr(0, 60);
  }
}

TEST(URLProcessorTest, TheRulesInUseAre255CharactersAndHttpOrHttps) {
  auto config = URLValidationConfig::withHosts({"a"});
  EXPECT_EQ(config.maxHostLength, 255u);
  EXPECT_EQ(config.validSchemes, (std::set<std::string>{"http", "https"}));
  EXPECT_EQ(config.whitelistedHosts, std::set<std::string>{"a"});
}

}  // namespace
}  // namespace vernalo

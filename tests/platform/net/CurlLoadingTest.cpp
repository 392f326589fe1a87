#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "platform/net/UrlSession.hpp"
#include "support/common/ChildProcess.hpp"

// curl is loaded on a session's first request; when it does not load, every request fails with the
// loader's reason and nothing else of the session breaks.

namespace vernalo::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUnloadable = "VERNALO_TEST_CURL_UNLOADABLE";

DataTaskOutcome sendAndWait(UrlSession& session, const std::string& url) {
  std::promise<DataTaskOutcome> done;
  auto future = done.get_future();
  session.send(UrlRequest(*Url::parse(url)),
               [&done](DataTaskOutcome outcome) { done.set_value(std::move(outcome)); });
  EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
  return future.get();
}

// Runs with a file named as curl's library first on the search path that is no library at all.
TEST(CurlLoadingChild, EveryRequestFailsWithTheLoadersReason) {
  if (std::getenv(kUnloadable) == nullptr) GTEST_SKIP() << "run by ARequestWithoutCurl…";
  auto session = UrlSession::make();
  auto second = UrlSession::make();
  struct Case {
    UrlSession* session;
    const char* url;
    UrlErrorCode expected;
  };
  const Case cases[] = {
      {session.get(), "http://127.0.0.1:9/first", UrlErrorCode::cannotLoadFromNetwork},
      {session.get(), "https://127.0.0.1:9/again", UrlErrorCode::cannotLoadFromNetwork},
      {second.get(), "http://127.0.0.1:9/other", UrlErrorCode::cannotLoadFromNetwork},
      // What never needs the network fails as before.
      {session.get(), "ftp://127.0.0.1/file", UrlErrorCode::unsupportedUrl},
  };
  for (const auto& c : cases) {
    const auto outcome = sendAndWait(*c.session, c.url);
    ASSERT_FALSE(outcome) << c.url;
    EXPECT_TRUE(outcome.error().isUrlError(c.expected)) << c.url << ": " << outcome.error().code;
    EXPECT_EQ(outcome.error().failingUrl, std::optional<std::string>(c.url));
    if (c.expected == UrlErrorCode::cannotLoadFromNetwork) {
      EXPECT_NE(outcome.error().underlyingDescription.find(
                    "the network library libcurl.so.4 does not load"),
                std::string::npos)
          << outcome.error().underlyingDescription;
    }
  }
  // The session still ends as sessions do, on request.
  session->invalidateAndCancel();
  second->finishTasksAndInvalidate();
}

TEST(CurlLoadingTest, ARequestWithoutCurlFailsWithTheLoadersReason) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("vernalo-curl-loading-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "libcurl.so.4") << "not a shared library\n";
  const auto log = folder / "child.log";
  const int status = testing::runThisProgram(
      "CurlLoadingChild.*", {std::string(kUnloadable) + "=1", "LD_LIBRARY_PATH=" + folder.string()},
      log, 120s);
  const std::string output = testing::contentOf(log);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vernalo::platform

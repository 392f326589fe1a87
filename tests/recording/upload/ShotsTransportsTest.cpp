// The send budget over a request's send sequences, and the erasure gate under the retries.
#include <gtest/gtest.h>

#include <atomic>

#include "pipeline/RetryingTransport.hpp"
#include "recording/upload/VernaloBudgetedShotsTransport.hpp"
#include "recording/upload/VernaloErasureGatedTransport.hpp"

namespace vernalo {
namespace {

// Stands for a retrying layer: each send reports `answers` answered attempts, then completes with
// status 200; every send is named in `log`.
class SequenceTransport final : public TransportProtocol {
 public:
  // Keeps a reference to the test's log, so several transports can write to one list and their
  // order can be read from it. The log has to outlive them.
  SequenceTransport(std::string name, std::vector<std::string>& log, int answers)
      : name_(std::move(name)), log_(log), answers_(answers) {}
  // Runs to its end on the caller's thread, so the tests can check counts right after send(). The
  // attempts report 500 while the sequence completes with 200, as a retried send would. The
  // answered callback may be empty, the completion may not.
  void send(platform::UrlRequest request, TransportCallbacks callbacks) override {
    log_.push_back(name_);
    for (int i = 0; i < answers_; ++i) {
      if (callbacks.answered) callbacks.answered(VernaloTransportSendAnswer{500});
    }
    callbacks.completion(
        TransportAnswer{"", platform::HttpUrlResponse(request.url(), 200, "HTTP/1.1", {})});
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  int answers_;
};

platform::UrlRequest request() {
  return platform::UrlRequest(*platform::Url::parse("http://127.0.0.1/sdk/screen-recording/shots"));
}

struct Counts {
  int answers = 0;
  int completions = 0;
  // The callbacks point back at this object, so it must stay where it is until the send has
  // completed.
  TransportCallbacks callbacks() {
    TransportCallbacks made;
    made.answered = [this](const VernaloTransportSendAnswer&) { ++answers; };
    made.completion = [this](TransportResult) { ++completions; };
    return made;
  }
};

TEST(BudgetedShotsTransport, LaterSequencesGetWhatIsLeftOfTheBudgetPlusOne) {
  struct Case {
    int firstAnswers;
    std::string second;  // the transport of the second sequence
  };
  // With a budget of 5 and n answers in the first sequence, the next may make 5 - n + 1 attempts,
  // kept between 1 and 5. Two answers leave 4, five leave 1, and seven would give -1, which is
  // raised to 1. A result of 5 or more needs no new transport.
  const std::vector<Case> cases{
      {0, "shared"},  // 5 + 1 attempts would be left: the shared layer already allows 5
      {1, "shared"},  // 5 - 1 + 1 = 5
      {2, "limited 4"}, {3, "limited 3"},
      {5, "limited 1"}, {7, "limited 1"},  // never fewer than one attempt
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstAnswers);
    std::vector<std::string> log;
    std::vector<std::shared_ptr<TransportProtocol>> limitedMade;
    auto shared = std::make_shared<SequenceTransport>("shared", log, c.firstAnswers);
    auto budgeted = VernaloBudgetedShotsTransport::make(shared, 5, [&](std::int64_t attempts) {
      auto made =
          std::make_shared<SequenceTransport>("limited " + std::to_string(attempts), log, 1);
      // Keeps each limited transport alive until the case is over, whatever the budgeted transport
      // does with its own reference.
      limitedMade.push_back(made);
      return made;
    });
    Counts first;
    budgeted->send(request(), first.callbacks());
    EXPECT_EQ(first.answers, c.firstAnswers);  // every answer is passed on
    EXPECT_EQ(first.completions, 1);
    EXPECT_EQ(budgeted->answeredSends(), c.firstAnswers);

    Counts second;
    budgeted->send(request(), second.callbacks());
    // The log shows which layer served each sequence. The name of a limited one contains the
    // number of attempts it was made with, so the arithmetic is checked as well as the choice.
    EXPECT_EQ(log, (std::vector<std::string>{"shared", c.second}));
    EXPECT_EQ(second.completions, 1);
    EXPECT_EQ(budgeted->sequencesStarted(), 2);
  }
}

TEST(ErasureGatedTransport, RefusedAttemptsFailAsCancelledWithoutReachingTheBase) {
  std::vector<std::string> log;
  auto base = std::make_shared<SequenceTransport>("base", log, 1);
  bool wanted = true;
  int refusals = 0;
  // Both functions are held by the gate and read the test's variables by reference. Since the
  // permission is asked at each send, changing `wanted` later affects the same gate.
  VernaloErasureGatedTransport gate(
      base, [&] { return wanted; }, [&] { ++refusals; });

  Counts sent;
  gate.send(request(), sent.callbacks());
  EXPECT_EQ(log, std::vector<std::string>{"base"});
  EXPECT_EQ(refusals, 0);

  wanted = false;
  std::optional<TransportResult> result;
  std::optional<VernaloTransportSendAnswer> reported;
  TransportCallbacks refusedCallbacks;
  refusedCallbacks.answered = [&](const VernaloTransportSendAnswer& a) { reported = a; };
  refusedCallbacks.completion = [&](TransportResult r) { result = std::move(r); };
  gate.send(request(), refusedCallbacks);
  // Still the one entry from the permitted send: the refused one stopped before the base.
  EXPECT_EQ(log, std::vector<std::string>{"base"});
  EXPECT_EQ(refusals, 1);
  ASSERT_TRUE(result);
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().kind(), SimplifiedAPIError::Kind::cancelled);
  // A refused attempt is reported like an answered one, but without a status code, which is how a
  // listener can tell that no server replied.
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->statusCode, std::nullopt);
}

// Answers every attempt with `result`.
class FixedTransport final : public TransportProtocol {
 public:
  explicit FixedTransport(TransportResult result) : result_(std::move(result)) {}
  // Hands out a copy of the same result at each send and reports no answers, so `sends` is the
  // only measure of how often the retry layer tried.
  void send(platform::UrlRequest, TransportCallbacks callbacks) override {
    ++sends;
    callbacks.completion(result_);
  }
  std::atomic<int> sends{0};

 private:
  TransportResult result_;
};

TEST(RetryingTransportWaits, ARefusedWaitEndsTheSendWithWhatIsInHand) {
  platform::HttpHeaders headers;
  headers.set("Retry-After", "900");
  const auto url = request().url();
  struct Case {
    TransportResult result;
    std::optional<double> askedWait;  // none: any backoff wait
  };
  // Retry-After sets the wait, so exactly 900 is asked for. The 503 without the header and the
  // timeout fall back on the policy's backoff, whose length is left open here. All three would be
  // retried if the wait were granted.
  const std::vector<Case> cases{
      {TransportAnswer{"", platform::HttpUrlResponse(url, 429, "HTTP/1.1", headers)}, 900.0},
      {TransportAnswer{"", platform::HttpUrlResponse(url, 503, "HTTP/1.1", {})}, std::nullopt},
      {std::unexpected(mappedUrlError(platform::UrlErrorCode::timedOut)), std::nullopt},
  };
  for (const auto& c : cases) {
    auto underlying = std::make_shared<FixedTransport>(c.result);
    std::vector<double> asked;
    auto retrying = RetryingTransport::make(
        underlying, RetryPolicy::standard(5), [](const platform::UrlRequest&) { return true; },
        [] { return false; },
        [&](double wait) {
          asked.push_back(wait);
          return false;
        });
    std::optional<TransportResult> result;
    TransportCallbacks callbacks;
    callbacks.completion = [&](TransportResult r) { result = std::move(r); };
    retrying->send(request(), callbacks);
    ASSERT_TRUE(result);
    // One attempt and one question: after a refusal the layer neither tries again nor asks for a
    // shorter wait, although the policy would allow five attempts.
    EXPECT_EQ(underlying->sends.load(), 1);
    ASSERT_EQ(asked.size(), 1u);
    if (c.askedWait) {
      EXPECT_EQ(asked[0], *c.askedWait);
    }
    EXPECT_EQ(result->has_value(), c.result.has_value());
    // The error case has no response to compare, so for it the check above, that the result is
    // still an error, has to do.
    if (c.result) {
      EXPECT_EQ((*result)->response.statusCode(), c.result->response.statusCode());
    }
  }
}

}  // namespace
}  // namespace vernalo

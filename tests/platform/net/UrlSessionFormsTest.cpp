// The task forms beyond the plain data task: upload, download, URL forms, delegate tasks, the
// factory with a caller's delegate queue, and the method table they run through.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/foundation/Sandbox.hpp"
#include "platform/net/UrlSession.hpp"
#include "platform/net/UrlSessionMethods.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;
using namespace std::chrono_literals;
using M = UrlSessionMethods;

// Turns one completion into a blocking wait. The completion captures this, so the waiter must stay
// in place until the task has ended, and it serves one task: a promise takes one value and get()
// uses up the future.
template <class Outcome>
struct Waiter {
  std::promise<Outcome> done;
  // Initialised from done, so it has to be declared after it.
  std::future<Outcome> future = done.get_future();
  std::move_only_function<void(Outcome)> completion() {
    return [this](Outcome outcome) { done.set_value(std::move(outcome)); };
  }
  Outcome get() {
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    return future.get();
  }
};

// Records the delegate messages of delegate tasks, in order, and where they ran.
struct RecordingDelegate : UrlSessionDelegate {
  // The defaults allow the response from inside the message itself; the two arguments choose
  // another answer, or one given later from another thread.
  explicit RecordingDelegate(
      UrlSessionResponseDisposition answer = UrlSessionResponseDisposition::allow,
      bool answerLater = false)
      : answer(answer), answerLater(answerLater) {}
  void didReceiveResponse(UrlSessionTask&, const HttpUrlResponse& response,
                          ResponseDispositionHandler completion) override {
    note("response " + std::to_string(response.statusCode()));
    if (!answerLater) {
      completion(answer);
      return;
    }
    // Answers from elsewhere, once the message has returned: the delegate queue ran it to its end.
    std::thread([completion = std::move(completion), a = answer, q = queue]() mutable {
      // The barrier is passed only after blocks queued earlier have ended, the one running
      // didReceiveResponse included, so the answer really comes after the message returned. The
      // thread works on copies of the answer and the queue because it is detached and does not
      // keep the delegate alive.
      if (q) q->syncBarrier([] {});
      completion(a);
    }).detach();
  }
  void didReceiveData(UrlSessionTask&, std::string_view data) override {
    note("data " + std::string(data));
  }
  void didFinishCollectingMetrics(UrlSessionTask&, const UrlSessionTaskMetrics&) override {
    note("metrics");
  }
  void didCompleteWithError(UrlSessionTask&, const std::optional<PlatformError>& error) override {
    note(error ? "error " + std::to_string(error->code) : std::string("complete"));
    // Set after the last line is noted, so whoever wakes on it finds the full list. A second end
    // would throw, as the promise is already satisfied, so a recorder serves a single task.
    completed.set_value();
  }
  void note(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
    // Remembers a misplaced message instead of failing here; the test reads the flag after the
    // end. While queue is null there is nothing to compare with.
    if (queue && !queue->isCurrent()) offQueue = true;
  }
  std::vector<std::string> waitForLines() {
    EXPECT_EQ(completedFuture.wait_for(20s), std::future_status::ready);
    std::lock_guard lock(mutex);
    return lines;
  }

  UrlSessionResponseDisposition answer;
  bool answerLater;
  // Filled in by the test once the session exists, since the session supplies the queue. Without
  // it the place where messages run goes unchecked.
  std::shared_ptr<DispatchQueue> queue;
  std::mutex mutex;
  std::vector<std::string> lines;
  bool offQueue = false;
  std::promise<void> completed;
  std::future<void> completedFuture = completed.get_future();
};

TEST(UrlSessionFormsTest, AnUploadSendsItsDataAsPostAndAUrlFormSendsNoExtraFields) {
  TestCollector collector;
  collector.answerOtherwise(ScriptedAnswer::reply(200, "ok"));
  auto session = UrlSession::make();

  Waiter<DataTaskOutcome> upload;
  // The request names no method, so the POST seen by the server comes from the upload form.
  session->uploadTask(UrlRequest(*Url::parse(collector.url("/up"))), "payload", upload.completion())
      ->resume();
  ASSERT_TRUE(upload.get());
  Waiter<DataTaskOutcome> byUrl;
  session->dataTask(*Url::parse(collector.url("/plain")), byUrl.completion())->resume();
  ASSERT_TRUE(byUrl.get());

  auto ups = collector.requestsTo("/up");
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].method, "POST");
  EXPECT_EQ(ups[0].body, "payload");
  auto plain = collector.requestsTo("/plain");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].method, "GET");
  EXPECT_FALSE(plain[0].hasHeader("Content-Type"));
}

// The file has to be read inside the completion. Its path and content are carried out to the test
// thread, which then checks that the file is gone.
TEST(UrlSessionFormsTest, ADownloadHandsOverAFileInTheSandboxThatIsGoneAfterTheCompletion) {
  testing::TestSandbox sandbox;
  TestCollector collector;
  collector.answer("/file", ScriptedAnswer::reply(200, "file body"));
  auto session = UrlSession::make();
  std::promise<std::filesystem::path> seen;
  std::string content;
  session
      ->downloadTask(UrlRequest(*Url::parse(collector.url("/file"))),
                     [&](DownloadTaskOutcome outcome) {
                       ASSERT_TRUE(outcome);
                       std::filesystem::path path(outcome->location.path());
                       std::ifstream in(path);
                       std::getline(in, content);
                       EXPECT_EQ(outcome->response.statusCode(), 200);
                       // Set after content is filled, so the test thread can read content once the
                       // future is ready.
                       seen.set_value(path);
                     })
      ->resume();
  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  auto path = future.get();
  EXPECT_EQ(content, "file body");
  EXPECT_EQ(path.parent_path(), platform::Sandbox::root() / "tmp");
  // The promise is fulfilled while the completion is still running. This waits for that block to
  // end, because the file is removed only after it.
  session->delegateQueue()->sync([] {});
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Cancelling at the response skips the data message, but metrics still come before the end, which
// then carries -999.
TEST(UrlSessionFormsTest, DelegateTasksHearResponseDataMetricsAndEndInOrderOnTheDelegateQueue) {
  TestCollector collector;
  collector.answer("/d", ScriptedAnswer::reply(201, "body"));
  struct Case {
    const char* name;
    UrlSessionResponseDisposition answer;
    bool answerLater;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"allowed at once",
       UrlSessionResponseDisposition::allow,
       false,
       {"response 201", "data body", "metrics", "complete"}},
      {"allowed later",
       UrlSessionResponseDisposition::allow,
       true,
       {"response 201", "data body", "metrics", "complete"}},
      {"cancelled",
       UrlSessionResponseDisposition::cancel,
       false,
       {"response 201", "metrics", "error -999"}},
  };
  for (const auto& c : cases) {
    auto delegate = std::make_shared<RecordingDelegate>(c.answer, c.answerLater);
    auto session = UrlSession::make(UrlSessionConfiguration::defaultConfiguration(), delegate);
    // Set before resume(), so the first message is already checked for its queue.
    delegate->queue = session->delegateQueue();
    auto task = session->dataTask(UrlRequest(*Url::parse(collector.url("/d"))));
    EXPECT_TRUE(task->isDelegateTask());
    task->resume();
    EXPECT_EQ(delegate->waitForLines(), c.expected) << c.name;
    EXPECT_FALSE(delegate->offQueue) << c.name;
    EXPECT_EQ(task->error().has_value(), c.answer == UrlSessionResponseDisposition::cancel)
        << c.name;
  }
}

// Nothing is expected to listen on port 1 of the loopback address, so the connection is refused
// and the task ends with -1004. Only the last line is compared, which leaves room for metrics
// before it.
TEST(UrlSessionFormsTest, AFailedDelegateTaskHearsOnlyItsEnd) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = UrlSession::make(UrlSessionConfiguration::defaultConfiguration(), delegate);
  session->dataTask(*Url::parse("http://127.0.0.1:1/nothing"))->resume();
  auto lines = delegate->waitForLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "error -1004");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "response 200"), 0);
}

TEST(UrlSessionFormsTest, TheFactoryDeliversOnTheCallersQueueAndSessionsAreToldApart) {
  TestCollector collector;
  collector.answerOtherwise(ScriptedAnswer::reply(200));
  auto queue = DispatchQueue::create("test.delegate");
  auto first = UrlSession::make(UrlSessionConfiguration::defaultConfiguration(), nullptr, queue);
  auto second = UrlSession::make();
  EXPECT_EQ(first->delegateQueue(), queue);

  Waiter<bool> onQueue;
  auto task = first->dataTask(
      UrlRequest(*Url::parse(collector.url("/q"))),
      [&onQueue, queue](DataTaskOutcome) { onQueue.done.set_value(queue->isCurrent()); });
  task->resume();
  EXPECT_TRUE(onQueue.get());
  auto other = second->dataTask(UrlRequest(*Url::parse(collector.url("/q"))), {});
  // Identifiers count within a session: the first task of each has the same one, so telling tasks
  // apart across sessions takes the session identifier as well.
  EXPECT_EQ(task->taskIdentifier(), other->taskIdentifier());
  EXPECT_NE(task->sessionIdentifier(), other->sessionIdentifier());
}

// The replacement is added under a name of its own and then exchanged with the platform's entry.
// From then on the platform's name leads to the replacement, and the replacement's name leads to
// the platform's code.
TEST(UrlSessionFormsTest, AnExchangedEntryRunsInPlaceOfTheFormAndReachesThePlatformThroughItsOwn) {
  RuntimeClass& table = M::sessionClass();
  std::atomic<int> calls{0};
  ASSERT_TRUE(table.addMethod<M::DataTaskWithUrl>(
      "test_dataTaskWithURL:", [&table, &calls](UrlSession& session, Url url) {
        ++calls;
        // Looks up its own name, which after the exchange holds the platform's implementation.
        // Called without the exchange, this would recurse without end.
        return (*table.method<M::DataTaskWithUrl>("test_dataTaskWithURL:"))(session,
                                                                            std::move(url));
      }));
  ASSERT_TRUE(table.exchangeImplementations(M::kDataTaskWithUrl, "test_dataTaskWithURL:"));
  auto session = UrlSession::make();
  // Making the task is enough to go through the table; it is not resumed, so nothing is sent.
  auto task = session->dataTask(*Url::parse("http://127.0.0.1:1/x"));
  // Put back before anything can fail.
  ASSERT_TRUE(table.exchangeImplementations(M::kDataTaskWithUrl, "test_dataTaskWithURL:"));
  // The entry holds references to this test's locals, so it must leave the process-wide table
  // before they go out of scope.
  table.removeMethod("test_dataTaskWithURL:");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(task->isDelegateTask());
  EXPECT_EQ(task->originalRequest().url()->absoluteString(), "http://127.0.0.1:1/x");
  EXPECT_EQ(task->originalRequest().timeoutInterval(), kDefaultRequestTimeout);
}

}  // namespace
}  // namespace vernalo::platform

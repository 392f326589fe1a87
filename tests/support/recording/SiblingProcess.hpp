#pragma once
// Another process over the same screen-recording tree, for the suites that show what processes of
// one program on one data folder do. The test runs this program again (runThisProgram) with the
// tree's root, a control folder and a tag; the two take turns through files in the control folder
// ("<tag>.<step>"), so each side waits for the other's step, never for a time.
//
//   SiblingProcess sibling("MyChild.Case", root, control, "c");   // the test
//   ASSERT_TRUE(sibling.reached("ready"));
//   sibling.tell("die");
//   EXPECT_EQ(sibling.status(), -1);
//
//   const auto side = SiblingSide::ofThisProcess();               // the child test
//   if (!side) GTEST_SKIP() << "runs as a child process only";
//   side->say("ready");
//   if (side->await("die")) std::raise(SIGKILL);
//
// A side that gives up (a failed assertion, a test that ends early) says "abort", which ends every
// wait of the other side at once.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/common/ChildProcess.hpp"
#include "support/common/Eventually.hpp"

namespace vernalo::testing {

inline constexpr const char* kSiblingRootVariable = "VERNALO_SIBLING_ROOT";
inline constexpr const char* kSiblingControlVariable = "VERNALO_SIBLING_CONTROL";
inline constexpr const char* kSiblingTagVariable = "VERNALO_SIBLING_TAG";

// Only a hung run reaches it.
inline constexpr std::chrono::seconds kSiblingLimit{120};

// The steps of one side in a control folder, as either side sees them.
class SiblingSteps {
 public:
  SiblingSteps(std::filesystem::path control, std::string tag)
      : control_(std::move(control)), tag_(std::move(tag)) {}

  const std::string& tag() const { return tag_; }

  // Marks `step` as reached, with `text` for the other side to read (written whole first).
  void say(const std::string& step, const std::string& text = {}) const {
    const auto file = path(step);
    const auto partial = file.string() + ".partial";
    std::ofstream(partial, std::ios::binary) << text;
    std::filesystem::rename(partial, file);
  }
  // Waits until `step` is reached; false when either side aborted first (or only a hung run's
  // limit passed).
  // `gone` (when given) tells that the other side has ended: no step comes any more.
  template <class Gone = bool (*)()>
  bool await(
      const std::string& step, Gone gone = [] { return false; }) const {
    namespace fs = std::filesystem;
    (void)eventually([&] { return fs::exists(path(step)) || fs::exists(path("abort")) || gone(); },
                     std::chrono::duration_cast<std::chrono::milliseconds>(kSiblingLimit));
    return fs::exists(path(step));
  }
  // The text said with `step` ("" when none).
  std::string text(const std::string& step) const { return contentOf(path(step)); }
  void abort() const { say("abort"); }

 private:
  std::filesystem::path path(const std::string& step) const {
    return control_ / (tag_ + "." + step);
  }

  std::filesystem::path control_;
  std::string tag_;
};

// The lines of a text one side said, and the text of lines, as the two sides pass lists.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}
inline std::string textOf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The test's side: the child process it started.
class SiblingProcess {
 public:
  // Starts the child test `test` (a gtest filter) over `root`, with `control` as the control folder
  // (created) and `tag` naming its steps. Its output goes to control/"<tag>.log".
  SiblingProcess(const std::string& test, const std::filesystem::path& root,
                 const std::filesystem::path& control, const std::string& tag)
      : steps_(control, tag), log_(control / (tag + ".log")) {
    std::filesystem::create_directories(control);
    std::vector<std::string> environment = {
        std::string(kSiblingRootVariable) + "=" + root.string(),
        std::string(kSiblingControlVariable) + "=" + control.string(),
        std::string(kSiblingTagVariable) + "=" + tag,
        // A child killed at its step never reaches the exit that reports its leaks.
        "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS=report_thread_leaks=0"};
    run_ = std::async(std::launch::async, [test, environment = std::move(environment), log = log_] {
      return runThisProgram(test, environment, log, kSiblingLimit);
    });
  }
  ~SiblingProcess() {
    if (!finished_) {
      steps_.abort();
      (void)run_.get();
    }
  }
  SiblingProcess(const SiblingProcess&) = delete;
  SiblingProcess& operator=(const SiblingProcess&) = delete;

  // Whether the child reached `step` (false: it aborted or ended first).
  bool reached(const std::string& step) const {
    return steps_.await(step, [this] {
      return run_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
  }
  std::string text(const std::string& step) const { return steps_.text(step); }
  void tell(const std::string& step) const { steps_.say(step); }
  // Waits for the child's end: its exit status (-1 when killed by a signal).
  int status() {
    finished_ = true;
    return run_.get();
  }
  // What the child printed, and the first line of each sanitizer report in it.
  std::string output() const { return contentOf(log_); }
  std::vector<std::string> sanitizerFindings() const { return sanitizerReports(output()); }

 private:
  SiblingSteps steps_;
  std::filesystem::path log_;
  std::future<int> run_;
  bool finished_ = false;
};

// The child's side: its tree's root and its steps, when this process runs as a sibling.
struct SiblingSide {
  std::filesystem::path root;
  SiblingSteps steps;

  static std::optional<SiblingSide> ofThisProcess() {
    const char* root = std::getenv(kSiblingRootVariable);
    const char* control = std::getenv(kSiblingControlVariable);
    const char* tag = std::getenv(kSiblingTagVariable);
    if (root == nullptr || control == nullptr || tag == nullptr) return std::nullopt;
    return SiblingSide{root, SiblingSteps(control, tag)};
  }
  void say(const std::string& step, const std::string& text = {}) const { steps.say(step, text); }
  bool await(const std::string& step) const { return steps.await(step); }
};

}  // namespace vernalo::testing

// What a host's process hands the SDK without being asked, run in a host process of its own
// (tests/host/EnvironmentHost.cpp) against a collector of this process:
//
// - Texts: locale variables, the time zone, the program's name and the host name hold whatever
//   bytes a profile or an administrator gave them. Any of them not UTF-8 leaves the start
//   successful, the events delivered and every request body the collector receives valid UTF-8 and
//   JSON.
// - Folders: with no home (no HOME, no XDG_DATA_HOME, an account the account database does not
//   know) the data goes to the shared temporary place, where another account may have made the
//   app's folder first, world-writable, with links planted in and beside it. The SDK writes neither
//   inside such a folder nor through a link; its data goes to a 0700 folder of its own, which a
//   later run finds again. The same holds where the home cannot be written (a root service without
//   HOME whose home a mount made read-only), where TMPDIR is a link to the place, and where a
//   cleaner removes the folder while the host runs: made again, only as a folder of its own, never
//   taken back from another account that made it first.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "PublicApiSupport.hpp"
#include "support/common/StartAnswers.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo::testing {
namespace {

namespace fs = std::filesystem;
using test::ScriptedAnswer;

// Only a hung host reaches it.
constexpr auto kRunLimit = std::chrono::seconds(120);
// How long the events a host was told were taken may take to reach the collector.
constexpr auto kDeliveryWait = std::chrono::seconds(60);
constexpr const char* kSessionsPath = "/sdk/sessions";

// Nothing reports leaks of a host that leaves with the SDK's threads at work.
const std::vector<std::string> kSanitizerEnvironment = {"ASAN_OPTIONS=detect_leaks=0",
                                                        "TSAN_OPTIONS=report_thread_leaks=0"};

std::vector<std::string> eventNames(const std::string& prefix) {
  return {prefix + "_0", prefix + "_1", prefix + "_2"};
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::string hexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

// ---- texts ----

struct TextCase {
  const char* name;
  // Set ("NAME=value") or removed ("NAME") in the host's environment.
  std::vector<std::string> environment;
  // The name the host runs under (a link to it); empty: its own.
  std::string programName;
  // The host name it takes in a namespace of its own (root only); empty: the machine's.
  std::string hostName;
  // The locale the start request carries.
  const char* locale;
};

void PrintTo(const TextCase& textCase, std::ostream* out) { *out << textCase.name; }

const std::vector<std::string> kNoLocale = {"LC_ALL", "LC_MESSAGES", "LANG"};

std::vector<std::string> with(std::vector<std::string> base, std::vector<std::string> more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

const TextCase kTextCases[] = {
    {"LangOfAnOldLatin1Profile", with({"LC_ALL", "LC_MESSAGES"}, {"LANG=de_DE\xff\xfe.UTF-8"}), "",
     "", "en_US_POSIX"},
    {"LcAllNotUtf8", {"LC_ALL=fr_FR\xe9.UTF-8", "LANG=de_DE.UTF-8"}, "", "", "en_US_POSIX"},
    {"LcMessagesCutMidSequence",
     {"LC_ALL", "LC_MESSAGES=tr_TR\xc3", "LANG=de_DE.UTF-8"},
     "",
     "",
     "en_US_POSIX"},
    {"TimeZoneNotUtf8", with(kNoLocale, {"TZ=Europe/Berl\xffn"}), "", "", "en_US_POSIX"},
    {"ProgramNameNotUtf8", kNoLocale, "vernalo-\xff\xfe-host", "", "en_US_POSIX"},
    {"HostNameNotUtf8", kNoLocale, "", "h\xff\xfeost", "en_US_POSIX"},
    // The control: the same variables with valid values.
    {"ValidValues",
     {"LC_ALL", "LC_MESSAGES", "LANG=de_DE.UTF-8", "TZ=Europe/Berlin"},
     "vernalo-h\xc3\xa9te",
     "",
     "de_DE"},
};

class EnvironmentTexts : public ::testing::TestWithParam<TextCase> {
 protected:
  EnvironmentTexts() {
    fs::create_directories(base_);
    collector_.answer(kSessionsPath,
                      ScriptedAnswer::reply(200, test::startAnswer("tok-env", "ses-env")));
  }
  ~EnvironmentTexts() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  const fs::path base_ =
      fs::temp_directory_path() / ("vernalo-environment-texts-" + std::to_string(::getpid()));
  test::TestCollector collector_;
};

TEST_P(EnvironmentTexts, TheStartSucceedsTheEventsArriveAndEveryBodyIsValidJson) {
  const TextCase& textCase = GetParam();
  if (!textCase.hostName.empty() && ::geteuid() != 0) {
    GTEST_SKIP() << "a host name of its own needs root (a host-name namespace)";
  }
  fs::path program = VERNALO_ENVIRONMENT_HOST;
  if (!textCase.programName.empty()) {
    program = base_ / textCase.programName;
    fs::create_symlink(VERNALO_ENVIRONMENT_HOST, program);
  }
  std::vector<std::string> arguments = {collector_.baseUrl(), (base_ / "app").string(),
                                        (base_ / "report").string(), base_.string(), "env"};
  if (!textCase.hostName.empty()) {
    arguments.insert(arguments.end(), {"--hostname", hexOf(textCase.hostName)});
  }
  const ReportingHostRun run = runReportingHost(
      collector_, program, arguments, with(kSanitizerEnvironment, textCase.environment), base_,
      base_ / "report", base_ / "log", kRunLimit, kDeliveryWait);

  EXPECT_EQ(run.status, 0) << run.reported << run.output;
  EXPECT_EQ(sorted(linesAfter(run.reported, "taken ")), eventNames("env")) << run.reported;
  EXPECT_TRUE(run.missing.empty()) << run.missing.size() << " taken events never arrived";
  EXPECT_NE(run.reported.find("stopped"), std::string::npos) << run.reported;

  const auto starts = collector_.requestsTo(kSessionsPath);
  ASSERT_FALSE(starts.empty()) << run.output;
  for (const auto& request : collector_.requests()) {
    if (request.body.empty()) continue;
    EXPECT_TRUE(nlohmann::json::accept(request.body))
        << request.path << " carries no valid UTF-8 JSON: " << request.body;
  }
  const auto start = nlohmann::json::parse(starts.front().body, nullptr, false);
  ASSERT_FALSE(start.is_discarded());
  EXPECT_EQ(start.value(nlohmann::json::json_pointer("/device/locale"), std::string()),
            textCase.locale)
      << starts.front().body;
}

INSTANTIATE_TEST_SUITE_P(Cases, EnvironmentTexts, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- folders ----

// An account the account database does not know, and another that owns what it planted.
constexpr uid_t kHomelessUser = 54321;
constexpr uid_t kOtherAccount = 54322;

struct Entry {
  std::string path;  // relative to the folder listed
  bool link = false;
  uid_t owner = 0;
  mode_t mode = 0;
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& entry, std::ostream* out) {
  *out << entry.path << (entry.link ? " (link)" : "") << " uid " << entry.owner << " mode 0"
       << std::oct << entry.mode << std::dec;
}

// Everything under `folder` (links not followed), in order; the folder itself first.
std::vector<Entry> treeOf(const fs::path& folder) {
  std::vector<Entry> entries;
  const auto add = [&](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    entries.push_back(Entry{path.lexically_relative(folder).string(), S_ISLNK(info.st_mode),
                            info.st_uid, info.st_mode & 07777});
  };
  add(folder);
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    add(it->path());
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

void makeFolderOf(const fs::path& folder, uid_t owner, mode_t mode) {
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0) << folder;
  ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << folder;
}

// How a host of the folder tests runs: under which account, with which more options and
// environment, and what the test does when the host says "halfway" (with --then).
struct HostSetup {
  uid_t uid = kHomelessUser;
  std::vector<std::string> options;
  std::vector<std::string> environment;
  std::function<void()> atHalfway;
};

class PrivateDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "an account without a home and another account's folder need root "
                      "(setuid, chown)";
    }
    fs::create_directories(base_);
    ::chmod(base_.c_str(), 0755);
    // The host runs under the app's name: the SDK names its folder after it.
    fs::create_symlink(VERNALO_ENVIRONMENT_HOST, base_ / app_);
    collector_.answer(kSessionsPath,
                      ScriptedAnswer::reply(200, test::startAnswer("tok-home", "ses-home")));
  }
  void TearDown() override {
    std::error_code ignored;
    for (const auto& folder : sharedFolders()) fs::remove_all(shared_ / folder, ignored);
    fs::remove_all(base_, ignored);
  }

  // Runs the host (by default as the account without a home), its data in its default folder,
  // without HOME, XDG_DATA_HOME and TMPDIR unless the setup gives them.
  ReportingHostRun runHost(const std::string& prefix, std::chrono::seconds deliveryWait,
                           const HostSetup& setup = HostSetup()) {
    const fs::path signals = base_ / prefix;
    fs::create_directories(signals);
    ReportingHostRun run = runReportingHost(
        collector_, base_ / app_,
        with({collector_.baseUrl(), "-", (base_ / (prefix + ".report")).string(), signals.string(),
              prefix, "--uid", std::to_string(setup.uid)},
             setup.options),
        with(with(kSanitizerEnvironment, {"HOME", "XDG_DATA_HOME", "TMPDIR"}), setup.environment),
        signals, base_ / (prefix + ".report"), base_ / (prefix + ".log"), kRunLimit, deliveryWait,
        setup.atHalfway);
    EXPECT_TRUE(sanitizerReports(run.output).empty()) << run.output;
    return run;
  }

  // Two runs of the host with `setup`: the first one's events stay queued (the collector refuses
  // them for now), the second delivers them and its own. Both runs' events are taken.
  void expectKeptForALaterRun(const HostSetup& setup) {
    collector_.answer(kBundlesPath, ScriptedAnswer::reply(500, "{}"));
    first_ = runHost("first", std::chrono::seconds(0), setup);
    EXPECT_EQ(first_.status, 0) << first_.reported << first_.output;
    EXPECT_EQ(sorted(linesAfter(first_.reported, "taken ")), eventNames("first"))
        << first_.reported << first_.output;

    collector_.answer(kBundlesPath, ScriptedAnswer::reply(200, "{}"));
    const ReportingHostRun second = runHost("second", kDeliveryWait, setup);
    EXPECT_EQ(second.status, 0) << second.reported << second.output;
    EXPECT_EQ(sorted(linesAfter(second.reported, "taken ")), eventNames("second"))
        << second.reported;
    EXPECT_TRUE(second.missing.empty()) << second.missing.size() << " taken events never arrived";
    eventually([&] { return undelivered(collector_, eventNames("first")).empty(); }, kDeliveryWait);
    EXPECT_TRUE(undelivered(collector_, eventNames("first")).empty())
        << "the first run's events were lost";
  }

  // The names in the shared place that begin with the app's name.
  std::vector<std::string> sharedFolders() const {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(shared_, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(app_, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The folders of the shared place `account` owns: each a real folder, 0700.
  std::vector<std::string> foldersOf(uid_t account = kHomelessUser) const {
    std::vector<std::string> owned;
    for (const auto& name : sharedFolders()) {
      struct stat info {};
      if (::lstat((shared_ / name).c_str(), &info) != 0 || info.st_uid != account) continue;
      EXPECT_TRUE(S_ISDIR(info.st_mode)) << name;
      EXPECT_EQ(info.st_mode & 07777, 0700U) << name;
      owned.push_back(name);
    }
    return owned;
  }

  const fs::path shared_ = "/tmp";
  const std::string app_ = "vernalo-homeless-" + std::to_string(::getpid());
  const fs::path base_ =
      fs::temp_directory_path() / ("vernalo-private-folder-" + std::to_string(::getpid()));
  test::TestCollector collector_;
  ReportingHostRun first_;
};

TEST_F(PrivateDataFolder, AFolderAnotherAccountMadeIsNeverWrittenNorALinkFollowed) {
  // Another account made the app's folder first, world-writable, a world-writable Documents in
  // it, a link there where the settings store goes, and a link at the name an account's own folder
  // would take, both leading to a folder of its own.
  const fs::path foreign = shared_ / app_;
  const fs::path elsewhere = base_ / "elsewhere";
  makeFolderOf(foreign, kOtherAccount, 0777);
  makeFolderOf(foreign / "Documents", kOtherAccount, 0777);
  makeFolderOf(elsewhere, kOtherAccount, 0777);
  fs::create_symlink(elsewhere / "vernalo-storage.plist",
                     foreign / "Documents" / "vernalo-storage.plist");
  const fs::path planted = shared_ / (app_ + "-" + std::to_string(kHomelessUser));
  fs::create_symlink(elsewhere, planted);
  const auto foreignBefore = treeOf(foreign);

  const ReportingHostRun run = runHost("planted", kDeliveryWait);

  EXPECT_EQ(run.status, 0) << run.reported << run.output;
  EXPECT_EQ(sorted(linesAfter(run.reported, "taken ")), eventNames("planted")) << run.reported;
  EXPECT_TRUE(run.missing.empty()) << run.missing.size() << " taken events never arrived";
  // Nothing written inside the foreign folder, nor through either link.
  EXPECT_EQ(treeOf(foreign), foreignBefore);
  EXPECT_EQ(treeOf(elsewhere).size(), 1U) << "the links' folder holds something";
  EXPECT_TRUE(fs::is_symlink(planted));
  // The data went to one folder of the account's own, 0700, and the log says why.
  const auto owned = foldersOf();
  ASSERT_EQ(owned.size(), 1U);
  EXPECT_TRUE(fs::exists(shared_ / owned[0] / "Documents")) << owned[0];
  EXPECT_NE(run.output.find("is not this account's own"), std::string::npos) << run.output;
}

TEST_F(PrivateDataFolder, TheFolderItMadeItselfIsFoundAgainByTheNextRun) {
  // The control: nothing in the shared place. The second run finds the folder the first made.
  expectKeptForALaterRun(HostSetup());
  EXPECT_EQ(foldersOf(), std::vector<std::string>{app_});
  EXPECT_EQ(first_.output.find("is not this account's own"), std::string::npos) << first_.output;
}

// Each of the folder tests below runs a case with its fault and its control.
struct FaultCase {
  const char* name;
  bool fault;  // false: the control
};

void PrintTo(const FaultCase& faultCase, std::ostream* out) { *out << faultCase.name; }

std::string caseName(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }

class FolderFault : public PrivateDataFolder, public ::testing::WithParamInterface<FaultCase> {};

// A root service without HOME (no User=) whose home a mount made read-only (ProtectHome=,
// ProtectSystem=strict) keeps its data in its folder of the shared place, as with no home at all;
// the control has the same home writable and keeps it there.
class UnwritableHome : public FolderFault {};

TEST_P(UnwritableHome, TheEventsAreKeptAndALaterRunDeliversThem) {
  const fs::path home = base_ / "home";
  makeFolderOf(home, 0, 0700);
  HostSetup setup;
  setup.uid = 0;
  setup.options = {GetParam().fault ? "--home-ro" : "--home-rw", home.string()};
  expectKeptForALaterRun(setup);

  const fs::path inHome = home / ".local" / "share" / app_;
  if (GetParam().fault) {
    EXPECT_EQ(treeOf(home).size(), 1U) << "something was written in the read-only home";
    EXPECT_EQ(foldersOf(0), std::vector<std::string>{app_});
    const fs::path accountHome = ::getpwuid(0)->pw_dir;
    const fs::path passedOver = accountHome / ".local" / "share" / app_;
    EXPECT_NE(first_.output.find("The data folder " + passedOver.string() + " cannot be used"),
              std::string::npos)
        << first_.output;
  } else {
    EXPECT_TRUE(fs::is_directory(inHome / "Library" / "Caches")) << inHome;
    EXPECT_TRUE(sharedFolders().empty());
  }
}

const FaultCase kHomeCases[] = {{"ReadOnly", true}, {"Writable", false}};

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableHome, ::testing::ValuesIn(kHomeCases), caseName);

// TMPDIR a link to a place every account may use (sticky, 1777): the place is where the link
// leads, the private folder is made there; the control names the place itself.
class TemporaryPlace : public FolderFault {};

TEST_P(TemporaryPlace, IsJudgedWhereItLeadsAndKeepsTheEvents) {
  const fs::path place = base_ / "place";
  makeFolderOf(place, 0, 01777);
  fs::path tmpdir = place;
  if (GetParam().fault) {
    tmpdir = base_ / "place-link";
    fs::create_symlink(place, tmpdir);
  }
  HostSetup setup;
  setup.environment = {"TMPDIR=" + tmpdir.string()};
  expectKeptForALaterRun(setup);

  const auto tree = treeOf(place);
  ASSERT_GE(tree.size(), 2U);
  EXPECT_EQ(tree[1], (Entry{app_, false, kHomelessUser, 0700}));
  EXPECT_EQ(first_.output.find("no data is kept"), std::string::npos) << first_.output;
}

const FaultCase kPlaceCases[] = {{"ThroughALink", true}, {"TheFolderItself", false}};

INSTANTIATE_TEST_SUITE_P(Cases, TemporaryPlace, ::testing::ValuesIn(kPlaceCases), caseName);

// A temporary-files cleaner removes the app's folder while the host runs (its first events
// delivered), then the host restarts, changes its settings and logs more. When another account
// made a folder by that name first, nothing of ours is written into it (the later events are
// refused); when nobody did, the folder is made again, its own, and the later events are taken and
// delivered.
class RemovedWhileRunning : public FolderFault {};

TEST_P(RemovedWhileRunning, IsMadeAgainOnlyAsAFolderOfItsOwn) {
  const fs::path folder = shared_ / app_;
  std::vector<Entry> foreignBefore;
  HostSetup setup;
  setup.options = {"--then", "after"};
  setup.atHalfway = [&] {
    eventually([&] { return undelivered(collector_, eventNames("before")).empty(); },
               kDeliveryWait);
    fs::remove_all(folder);
    if (!GetParam().fault) return;
    makeFolderOf(folder, kOtherAccount, 0777);
    foreignBefore = treeOf(folder);
  };
  const ReportingHostRun run = runHost("before", kDeliveryWait, setup);

  EXPECT_EQ(run.status, 0) << run.reported << run.output;
  EXPECT_TRUE(undelivered(collector_, eventNames("before")).empty()) << run.output;
  const auto taken = sorted(linesAfter(run.reported, "taken "));
  if (GetParam().fault) {
    EXPECT_EQ(treeOf(folder), foreignBefore) << "something of ours was written there";
    EXPECT_EQ(taken, eventNames("before")) << run.reported;
    EXPECT_EQ(linesAfter(run.reported, "refused ").size(), 3U) << run.reported;
    EXPECT_NE(run.output.find("no longer this account's own"), std::string::npos) << run.output;
  } else {
    EXPECT_EQ(taken, sorted(with(eventNames("after"), eventNames("before")))) << run.reported;
    EXPECT_TRUE(run.missing.empty()) << run.missing.size() << " taken events never arrived";
    EXPECT_EQ(foldersOf(), std::vector<std::string>{app_});
  }
}

const FaultCase kRemovalCases[] = {{"TakenByAnotherAccount", true}, {"TakenByNobody", false}};

INSTANTIATE_TEST_SUITE_P(Cases, RemovedWhileRunning, ::testing::ValuesIn(kRemovalCases), caseName);

}  // namespace
}  // namespace vernalo::testing

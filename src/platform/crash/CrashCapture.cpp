// The process's crash package: monitors, the signal handler and the terminate handler.
//
// Everything the handler reads is prepared before a crash and published through atomic pointers to
// immutable blocks (the folder and names, the module table, the serialised user information); a
// replaced block is retired, not freed, while a handler might still read it. The handler itself
// allocates nothing, takes no lock and uses no stdio: it formats by hand into a fixed buffer and
// writes with open/write/fsync/rename.

#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <fcntl.h>
#include <libunwind.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/crash/CrashPackage.hpp"
#include "platform/crash/RawCrashReport.hpp"
#include "platform/dispatch/ThreadPreparation.hpp"
#include "platform/foundation/Uuid.hpp"

namespace vernalo::platform {
namespace {

constexpr std::array<int, 6> kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t kAltStackBytes = std::size_t{256} * 1024;
constexpr int kMaxFrames = 512;

// ---- what the handler reads ----

struct ModuleRange {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;  // one past the last byte
  int module = 0;
};

struct Prepared {
  std::string folder;  // the Reports folder
  std::string bundleName;
  std::string reportId;  // a UUID, made before the crash
  std::string processName;
  std::vector<ModuleRange> ranges;       // sorted by start
  std::vector<std::uintptr_t> biases;    // per module
  std::vector<std::string> modulePaths;  // per module
};

struct UserBlob {
  std::string json;
};

std::atomic<const Prepared*> gPrepared{nullptr};
std::atomic<const UserBlob*> gUser{nullptr};
// 0 idle, 1 a handler is writing, 2 a report was written.
std::atomic<int> gCapture{0};

// Kept by the terminate handler for the abort that follows it.
struct PendingException {
  std::atomic<bool> pending{false};
  char type[512] = {};
  std::size_t typeLength = 0;
  char what[2048] = {};
  std::size_t whatLength = 0;
};
PendingException gException;

struct sigaction gPrevious[kSignals.size()];
std::terminate_handler gPreviousTerminate = nullptr;

// ---- async-signal-safe writing ----

class SafeWriter {
 public:
  explicit SafeWriter(int fd) : fd_(fd) {}
  ~SafeWriter() { flush(); }
  SafeWriter(const SafeWriter&) = delete;
  SafeWriter& operator=(const SafeWriter&) = delete;

  bool failed() const { return failed_; }

  void bytes(const char* data, std::size_t length) {
    while (length > 0) {
      if (used_ == sizeof buffer_) flush();
      const std::size_t take = std::min(length, sizeof buffer_ - used_);
      std::memcpy(buffer_ + used_, data, take);
      used_ += take;
      data += take;
      length -= take;
    }
  }
  void text(const char* data) { bytes(data, std::strlen(data)); }
  void unsignedNumber(std::uint64_t value) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) bytes(&digits[--n], 1);
  }
  void number(std::int64_t value) {
    if (value < 0) {
      text("-");
      unsignedNumber(static_cast<std::uint64_t>(-(value + 1)) + 1);
    } else {
      unsignedNumber(static_cast<std::uint64_t>(value));
    }
  }
  // Lower-case hexadecimal without leading zeros.
  void hexNumber(std::uint64_t value) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    while (n > 0) bytes(&digits[--n], 1);
  }
  // A JSON string holding the hexadecimal of `length` bytes.
  void hexString(const char* data, std::size_t length) {
    text("\"");
    for (std::size_t i = 0; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(data[i]);
      const char pair[2] = {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 0xF]};
      bytes(pair, 2);
    }
    text("\"");
  }
  void padded(std::uint64_t value, int width) {
    char digits[8];
    for (int i = width - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    bytes(digits, static_cast<std::size_t>(width));
  }

  void flush() {
    std::size_t done = 0;
    while (done < used_ && !failed_) {
      const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

 private:
  int fd_;
  char buffer_[8192];
  std::size_t used_ = 0;
  bool failed_ = false;
};

// A path assembled in a fixed buffer.
class PathBuffer {
 public:
  void add(const char* text, std::size_t length) {
    if (length_ + length >= sizeof path_) {
      overflow_ = true;
      return;
    }
    std::memcpy(path_ + length_, text, length);
    length_ += length;
    path_[length_] = '\0';
  }
  void add(const char* text) { add(text, std::strlen(text)); }
  void add(const std::string& text) { add(text.data(), text.size()); }
  void addNumber(std::int64_t value) {
    char digits[24];
    int n = 0;
    std::uint64_t magnitude = value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1
                                        : static_cast<std::uint64_t>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) add("-");
    while (n > 0) add(&digits[--n], 1);
  }
  const char* c_str() const { return path_; }
  bool overflow() const { return overflow_; }

 private:
  char path_[PATH_MAX] = {};
  std::size_t length_ = 0;
  bool overflow_ = false;
};

// "yyyy-MM-ddTHH:mm:ss.SSSZ" of a UTC instant, by hand (days to civil date).
void writeTimestamp(SafeWriter& out, const timespec& now) {
  std::int64_t seconds = now.tv_sec;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  out.text("\"");
  out.padded(static_cast<std::uint64_t>(std::max<std::int64_t>(year, 0)), 4);
  out.text("-");
  out.padded(static_cast<std::uint64_t>(month), 2);
  out.text("-");
  out.padded(static_cast<std::uint64_t>(day), 2);
  out.text("T");
  out.padded(static_cast<std::uint64_t>(rest / 3600), 2);
  out.text(":");
  out.padded(static_cast<std::uint64_t>(rest / 60 % 60), 2);
  out.text(":");
  out.padded(static_cast<std::uint64_t>(rest % 60), 2);
  out.text(".");
  out.padded(static_cast<std::uint64_t>(now.tv_nsec / 1000000), 3);
  out.text("Z\"");
}

const ModuleRange* moduleOf(const Prepared& prepared, std::uintptr_t address) {
  const auto& ranges = prepared.ranges;
  std::size_t low = 0;
  std::size_t high = ranges.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (ranges[mid].end <= address) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < ranges.size() && ranges[low].start <= address && address < ranges[low].end) {
    return &ranges[low];
  }
  return nullptr;
}

void writeFrames(SafeWriter& out, const Prepared& prepared, ucontext_t* context) {
  out.text("\"frames\":[");
  unw_cursor_t cursor;
  bool first = true;
  if (context != nullptr && unw_init_local2(&cursor, reinterpret_cast<unw_context_t*>(context),
                                            UNW_INIT_SIGNAL_FRAME) == 0) {
    for (int n = 0; n < kMaxFrames; ++n) {
      unw_word_t ip = 0;
      if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
      const ModuleRange* range = moduleOf(prepared, static_cast<std::uintptr_t>(ip));
      out.text(first ? "[" : ",[");
      first = false;
      if (range != nullptr) {
        out.number(range->module);
        out.text(",\"");
        out.hexNumber(ip - prepared.biases[static_cast<std::size_t>(range->module)]);
      } else {
        out.text("-1,\"");
        out.hexNumber(ip);
      }
      out.text("\"]");
      if (unw_step(&cursor) <= 0) break;
    }
  }
  out.text("]");
}

void writeBody(SafeWriter& out, const Prepared& prepared, int signal, const siginfo_t* info,
               ucontext_t* context, const timespec& now) {
  out.text("{\"raw\":{\"version\":1,\"report_id\":\"");
  out.text(prepared.reportId.c_str());
  out.text("\",\"timestamp\":");
  writeTimestamp(out, now);
  out.text(",\"pid\":");
  out.number(getpid());
  out.text(",\"tid\":");
  out.number(static_cast<std::int64_t>(syscall(SYS_gettid)));
  out.text(",\"process_hex\":");
  out.hexString(prepared.processName.data(), prepared.processName.size());
  char threadName[17] = {};
  prctl(PR_GET_NAME, threadName, 0, 0, 0);
  out.text(",\"thread_hex\":");
  out.hexString(threadName, strnlen(threadName, 16));
  out.text(",\"signal\":");
  out.number(signal);
  out.text(",\"code\":");
  out.number(info != nullptr ? info->si_code : 0);
  out.text(",\"address\":\"0x");
  out.hexNumber(info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
  out.text("\"");
  if (gException.pending.load(std::memory_order_acquire)) {
    out.text(",\"exception\":{\"type_hex\":");
    out.hexString(gException.type, gException.typeLength);
    out.text(",\"what_hex\":");
    out.hexString(gException.what, gException.whatLength);
    out.text("}");
  }
  out.text(",\"modules\":[");
  for (std::size_t i = 0; i < prepared.modulePaths.size(); ++i) {
    if (i != 0) out.text(",");
    out.hexString(prepared.modulePaths[i].data(), prepared.modulePaths[i].size());
  }
  out.text("],");
  writeFrames(out, prepared, context);
  out.text("},\"user\":");
  const UserBlob* user = gUser.load(std::memory_order_acquire);
  if (user != nullptr) {
    out.bytes(user->json.data(), user->json.size());
  } else {
    out.text("{}");
  }
  out.text("}");
}

void writeReport(int signal, const siginfo_t* info, ucontext_t* context) {
  const Prepared* prepared = gPrepared.load(std::memory_order_acquire);
  if (prepared == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t id = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;

  // <folder>/.<bundle>-report-<id>.partial while writing, then <folder>/<bundle>-report-<id>.json.
  auto reportPath = [&](PathBuffer& path, const char* hidden, const char* suffix) {
    path.add(prepared->folder);
    path.add(hidden);
    path.add(prepared->bundleName);
    path.add(CrashReportStore::kReportInfix);
    path.addNumber(id);
    path.add(suffix);
  };
  PathBuffer partial;
  reportPath(partial, "/.", RawCrashReport::kPartialSuffix);
  PathBuffer target;
  reportPath(target, "/", CrashReportStore::kReportSuffix);
  if (partial.overflow() || target.overflow()) return;

  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) return;
  fchmod(fd, S_IRUSR | S_IWUSR);
  bool failed = false;
  {
    SafeWriter out(fd);
    writeBody(out, *prepared, signal, info, context, now);
    out.flush();
    failed = out.failed();
  }
  failed = fsync(fd) != 0 || failed;
  ::close(fd);
  if (failed || ::rename(partial.c_str(), target.c_str()) != 0) {
    ::unlink(partial.c_str());
    return;
  }
  const int folder = ::open(prepared->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    ::close(folder);
  }
}

std::size_t signalIndex(int signal) {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == signal) return i;
  }
  return kSignals.size();
}

void onSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  int idle = 0;
  if (gCapture.compare_exchange_strong(idle, 1)) {
    writeReport(signal, info, static_cast<ucontext_t*>(context));
    gCapture.store(2);
  } else {
    // Another thread is writing its report: give it time to finish before this one dies.
    for (int i = 0; i < 200 && gCapture.load() == 1; ++i) {
      timespec pause{0, 10L * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  const std::size_t index = signalIndex(signal);
  if (index < kSignals.size()) sigaction(signal, &gPrevious[index], nullptr);
  // A fault the kernel raised happens again when the handler returns, now under the previous
  // disposition (with its real details); anything else is raised anew, and arrives on return.
  const bool refaults =
      info != nullptr && info->si_code > 0 && signal != SIGTRAP && signal != SIGABRT;
  if (!refaults) raise(signal);
  errno = savedErrno;
}

[[noreturn]] void onTerminate() {
  if (std::type_info* type = abi::__cxa_current_exception_type()) {
    const std::string name = RawCrashReport::demangle(type->name());
    gException.typeLength = std::min(name.size(), sizeof gException.type);
    std::memcpy(gException.type, name.data(), gException.typeLength);
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const std::exception& error) {
      const char* what = error.what();
      gException.whatLength = std::min(std::strlen(what), sizeof gException.what);
      std::memcpy(gException.what, what, gException.whatLength);
    } catch (...) {
    }
    gException.pending.store(true, std::memory_order_release);
  }
  std::abort();
}

// ---- alternate stacks ----

struct AltStack {
  void* base = nullptr;
  bool checked = false;
  ~AltStack() {
    if (base == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    stack_t current{};
    // Only undo our own stack, and never while running on it.
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == base &&
        (current.ss_flags & SS_ONSTACK) == 0) {
      sigaltstack(&off, nullptr);
      munmap(base, kAltStackBytes);
    }
  }
};

thread_local AltStack tAltStack;

void ensureAltStack() {
  if (tAltStack.checked) return;
  tAltStack.checked = true;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 &&
      current.ss_size >= kAltStackBytes) {
    return;  // the thread has a large enough one already
  }
  void* base = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = base;
  stack.ss_size = kAltStackBytes;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(base, kAltStackBytes);
    return;
  }
  tAltStack.base = base;
}

// ---- preparing ----

std::unique_ptr<Prepared> prepare(const CrashReportStore& store) {
  auto prepared = std::make_unique<Prepared>();
  prepared->folder = store.reportsFolder().string();
  prepared->bundleName = store.bundleName();
  prepared->reportId = Uuid::random().uuidString();
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  prepared->processName = std::filesystem::path(self).filename().string();
  struct Walk {
    Prepared* prepared;
    const std::string* self;
  } walk{prepared.get(), &self};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& w = *static_cast<Walk*>(data);
        std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (path.empty()) path = *w.self;
        const int module = static_cast<int>(w.prepared->modulePaths.size());
        bool loads = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          if (header.p_type != PT_LOAD) continue;
          const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
          w.prepared->ranges.push_back({start, start + header.p_memsz, module});
          loads = true;
        }
        if (loads) {
          w.prepared->modulePaths.push_back(path);
          w.prepared->biases.push_back(static_cast<std::uintptr_t>(info->dlpi_addr));
        }
        return 0;
      },
      &walk);
  std::sort(prepared->ranges.begin(), prepared->ranges.end(),
            [](const ModuleRange& a, const ModuleRange& b) { return a.start < b.start; });
  return prepared;
}

// ---- the package ----

class PosixCrashPackage final : public CrashPackage {
 public:
  std::expected<void, std::string> install(
      const CrashPackageConfiguration& configuration) override {
    std::lock_guard lock(mutex_);
    if (store_) return std::unexpected(std::string("the crash package is already installed"));
    auto store = std::make_shared<CrashReportStore>(
        configuration.installDirectory, configuration.bundleName, configuration.maxReportCount);
    if (auto failed = store->createFolders()) {
      return std::unexpected("cannot create the report folder: " + *failed);
    }
    store->finishRawReports();
    (void)store->reportIDs();  // keeps the store within its maximum
    configuration_ = configuration;
    // Warm libunwind up outside any handler and keep it from caching across threads.
    unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_NONE);
    unw_context_t context;
    unw_cursor_t cursor;
    unw_getcontext(&context);
    unw_init_local(&cursor, &context);
    publish(prepare(*store));
    setThreadPreparation(&ensureAltStack);
    ensureAltStack();
    store_ = std::move(store);
    activateLocked();
    return {};
  }

  bool activateAllMonitors() override {
    std::lock_guard lock(mutex_);
    if (!store_) return false;
    // Libraries loaded since the last activation join the module table.
    publish(prepare(*store_));
    ensureAltStack();
    return activateLocked();
  }

  void disableAllMonitors() override {
    std::lock_guard lock(mutex_);
    if (!active_) return;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (configuration_.monitorSignals) sigaction(kSignals[i], &gPrevious[i], nullptr);
    }
    if (configuration_.monitorTerminate) std::set_terminate(gPreviousTerminate);
    active_ = false;
  }

  void setUserInfo(const UserInfo& userInfo) override {
    json::Json object = json::Json::object();
    for (const auto& [key, value] : userInfo) {
      object[RawCrashReport::validUtf8(key)] = RawCrashReport::validUtf8(value);
    }
    auto text = json::encode(object);
    auto blob = std::make_unique<UserBlob>(UserBlob{text ? *text : std::string("{}")});
    std::lock_guard lock(mutex_);
    gUser.store(blob.get(), std::memory_order_release);
    retire(retiredUsers_, std::move(blob));
  }

  std::shared_ptr<CrashReportStore> store() override {
    std::lock_guard lock(mutex_);
    return store_;
  }

 private:
  // A block a handler may still read stays alive; only long-replaced ones are freed.
  template <class T>
  static void retire(std::deque<std::unique_ptr<T>>& kept, std::unique_ptr<T> block) {
    kept.push_back(std::move(block));
    while (kept.size() > 16) kept.pop_front();
  }

  void publish(std::unique_ptr<Prepared> prepared) {
    gPrepared.store(prepared.get(), std::memory_order_release);
    retire(retiredPrepared_, std::move(prepared));
  }

  bool activateLocked() {
    if (active_) return true;
    if (configuration_.monitorSignals) {
      struct sigaction action {};
      action.sa_sigaction = &onSignal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
      for (std::size_t i = 0; i < kSignals.size(); ++i) {
        sigaction(kSignals[i], &action, &gPrevious[i]);
      }
    }
    if (configuration_.monitorTerminate) gPreviousTerminate = std::set_terminate(&onTerminate);
    active_ = configuration_.monitorSignals || configuration_.monitorTerminate;
    return active_;
  }

  std::mutex mutex_;
  std::shared_ptr<CrashReportStore> store_;
  CrashPackageConfiguration configuration_;
  bool active_ = false;
  std::deque<std::unique_ptr<Prepared>> retiredPrepared_;
  std::deque<std::unique_ptr<UserBlob>> retiredUsers_;
};

}  // namespace

CrashPackage& CrashPackage::shared() {
  static auto* package = new PosixCrashPackage();
  return *package;
}

}  // namespace vernalo::platform

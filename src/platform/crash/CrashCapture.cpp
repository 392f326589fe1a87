// The process's crash package: monitors, the signal handler and the terminate handler.
//
// Everything the handler reads is prepared before a crash and published through atomic pointers to
// immutable blocks (the folder and names, the module table with each module's build-id, the
// serialised user information); a replaced block is retired, not freed, while a handler might
// still read it. The handler itself allocates nothing, takes no lock and uses no stdio: it formats
// by hand into a fixed buffer and writes with open/write/fsync/rename. The other threads' stacks
// come from ThreadSnapshot, whose slots are mapped at install.

#include <cxxabi.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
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
#include "platform/crash/ElfImage.hpp"
#include "platform/crash/RawCrashReport.hpp"
#include "platform/crash/SignalSafeWriter.hpp"
#include "platform/crash/ThreadSnapshot.hpp"
#include "platform/crash/UnwindLibrary.hpp"
#include "platform/dispatch/ThreadPreparation.hpp"
#include "platform/foundation/StandardDescriptors.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/log/HeldSignals.hpp"

namespace vernalo::platform {
namespace {

constexpr std::array<int, 6> kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t kAltStackBytes = std::size_t{256} * 1024;

// ---- what the handler reads ----

struct ModuleRange {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;  // one past the last byte
  int module = 0;
};

struct Module {
  std::string path;
  std::string buildId;  // raw bytes, empty when the object has none
  std::uintptr_t bias = 0;
};

struct Prepared {
  std::string folder;  // the Reports folder
  std::string bundleName;
  std::string reportId;  // a UUID, made before the crash
  std::string processName;
  std::vector<ModuleRange> ranges;  // sorted by start
  std::vector<Module> modules;
};

struct UserBlob {
  std::string json;
};

std::atomic<const Prepared*> gPrepared{nullptr};
std::atomic<const UserBlob*> gUser{nullptr};
// 0 idle, 1 a handler is writing, 2 a report was written.
std::atomic<int> gCapture{0};

// Kept by the terminate handler for the report it writes.
struct PendingException {
  std::atomic<bool> pending{false};
  char type[512] = {};
  std::size_t typeLength = 0;
  char what[2048] = {};
  std::size_t whatLength = 0;
  bool hasWhat = false;  // a std::exception
};
PendingException gException;

struct sigaction gPrevious[kSignals.size()];
std::terminate_handler gPreviousTerminate = nullptr;

// ---- the report ----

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

// [[<module index>, "<hex offset>"] …], or [-1, "<hex address>"] outside every module.
void writeFrames(SafeWriter& out, const Prepared& prepared, const std::uintptr_t* frames,
                 int count) {
  out.text("[");
  for (int i = 0; i < count; ++i) {
    const ModuleRange* range = moduleOf(prepared, frames[i]);
    out.text(i == 0 ? "[" : ",[");
    if (range != nullptr) {
      out.number(range->module);
      out.text(",\"");
      out.hexNumber(frames[i] - prepared.modules[static_cast<std::size_t>(range->module)].bias);
    } else {
      out.text("-1,\"");
      out.hexNumber(frames[i]);
    }
    out.text("\"]");
  }
  out.text("]");
}

void writeThreads(SafeWriter& out, const Prepared& prepared,
                  const ThreadSnapshot::Listing* listing) {
  out.text("\"threads\":[");
  bool first = true;
  for (int i = 0; listing != nullptr && i < listing->count; ++i) {
    // A thread that ended after it was listed was alive at the crash: reported without a stack.
    const ThreadSnapshot::Thread& thread = listing->threads[i];
    out.text(first ? "{\"tid\":" : ",{\"tid\":");
    first = false;
    out.number(thread.tid);
    out.text(",\"name_hex\":");
    out.hexString(thread.name, thread.nameLength);
    if (thread.answered && thread.labelLength > 0) {
      out.text(",\"label_hex\":");
      out.hexString(thread.label, thread.labelLength);
    }
    out.text(thread.crashed ? ",\"crashed\":true" : ",\"crashed\":false");
    out.text(thread.interrupted ? ",\"interrupted\":true" : ",\"interrupted\":false");
    out.text(thread.answered ? ",\"answered\":true" : ",\"answered\":false");
    out.text(",\"frames\":");
    writeFrames(out, prepared, thread.frames, thread.answered ? thread.frameCount : 0);
    out.text("}");
  }
  out.text("]");
  if (listing != nullptr && listing->unlisted > 0) {
    out.text(",\"unlisted_threads\":");
    out.number(listing->unlisted);
  }
}

void writeBody(SafeWriter& out, const Prepared& prepared, int signal, const siginfo_t* info,
               const ThreadSnapshot::Listing* listing, const timespec& now) {
  out.text("{\"raw\":{\"version\":2,\"report_id\":\"");
  out.text(prepared.reportId.c_str());
  out.text("\",\"timestamp\":");
  out.timestamp(now);
  out.text(",\"pid\":");
  out.number(getpid());
  out.text(",\"process_hex\":");
  out.hexString(prepared.processName.data(), prepared.processName.size());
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
    if (gException.hasWhat) {
      out.text(",\"what_hex\":");
      out.hexString(gException.what, gException.whatLength);
    }
    out.text("}");
  }
  out.text(",\"modules\":[");
  for (std::size_t i = 0; i < prepared.modules.size(); ++i) {
    const Module& module = prepared.modules[i];
    out.text(i == 0 ? "{\"path_hex\":" : ",{\"path_hex\":");
    out.hexString(module.path.data(), module.path.size());
    out.text(",\"build_id\":");
    out.hexString(module.buildId.data(), module.buildId.size());
    out.text("}");
  }
  out.text("],");
  writeThreads(out, prepared, listing);
  out.text("},\"user\":");
  const UserBlob* user = gUser.load(std::memory_order_acquire);
  if (user != nullptr) {
    out.bytes(user->json.data(), user->json.size());
  } else {
    out.text("{}");
  }
  out.text("}");
}

// `context` null: the report of a terminate, taken from the calling thread as it stands.
void writeReport(int signal, const siginfo_t* info, ucontext_t* context) {
  const Prepared* prepared = gPrepared.load(std::memory_order_acquire);
  if (prepared == nullptr) return;
  const ThreadSnapshot::Listing* listing = ThreadSnapshot::take(context);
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

  const int fd = openOffStandardDescriptors(
      partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return;
  fchmod(fd, S_IRUSR | S_IWUSR);
  bool failed = false;
  {
    // A report past the process's file-size limit fails (EFBIG) and is removed below, and the
    // crash goes on to its own end: SIGXFSZ would end the process here, before the handler in
    // force before ours ran, and leave the partial file.
    const HeldSignals held{SIGXFSZ};
    SafeWriter out(fd);
    writeBody(out, *prepared, signal, info, listing, now);
    out.flush();
    failed = out.failed();
  }
  failed = fsync(fd) != 0 || failed;
  ::close(fd);
  if (failed || ::rename(partial.c_str(), target.c_str()) != 0) {
    ::unlink(partial.c_str());
    return;
  }
  const int folder =
      openOffStandardDescriptors(prepared->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    ::close(folder);
  }
}

// One crash, one report: the first thread to claim the crash writes it; a thread that crashes
// meanwhile gives it time to finish (2 s at most) before going on to die.
void captureOnce(int signal, const siginfo_t* info, ucontext_t* context) {
  int idle = 0;
  if (gCapture.compare_exchange_strong(idle, 1)) {
    writeReport(signal, info, context);
    gCapture.store(2);
    return;
  }
  for (int i = 0; i < 200 && gCapture.load() == 1; ++i) {
    timespec pause{0, 10L * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// ---- the handlers ----

std::size_t signalIndex(int signal) {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == signal) return i;
  }
  return kSignals.size();
}

bool ignoredBefore(std::size_t index) {
  return (gPrevious[index].sa_flags & SA_SIGINFO) == 0 && gPrevious[index].sa_handler == SIG_IGN;
}

void onSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const std::size_t index = signalIndex(signal);
  const bool sent = info == nullptr || info->si_code <= 0;
  // A signal the host ignores, sent rather than raised by a fault, is no crash: it stays ignored.
  // (A fault cannot be ignored, and abort() ends the process whatever SIGABRT's disposition.)
  if (sent && signal != SIGABRT && index < kSignals.size() && ignoredBefore(index)) {
    errno = savedErrno;
    return;
  }
  captureOnce(signal, info, static_cast<ucontext_t*>(context));
  if (index < kSignals.size()) sigaction(signal, &gPrevious[index], nullptr);
  // A fault the kernel raised happens again when the handler returns, now under the previous
  // disposition (with its real details); anything else is raised anew, and arrives on return.
  const bool refaults = !sent && signal != SIGTRAP && signal != SIGABRT;
  if (!refaults) raise(signal);
  errno = savedErrno;
}

void writeStderr(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

void writeStderr(const char* text) { writeStderr(text, std::strlen(text)); }

// The runtime's own diagnostic, for when the handler in force before ours is the host's: the
// runtime prints it only from its default handler, which the host's replaced.
void writeRuntimeMessage() {
  // A standard error whose reader has gone or that reached the file-size limit loses the message;
  // the host's handler still runs.
  const HeldSignals held{SIGPIPE, SIGXFSZ};
  if (!gException.pending.load(std::memory_order_acquire)) {
    writeStderr("terminate called without an active exception\n");
    return;
  }
  writeStderr("terminate called after throwing an instance of '");
  writeStderr(gException.type, gException.typeLength);
  writeStderr("'\n");
  if (gException.hasWhat) {
    writeStderr("  what():  ");
    writeStderr(gException.what, gException.whatLength);
    writeStderr("\n");
  }
}

// Keeps the uncaught exception's type and what() for the report. Allocation may fail here (a
// terminate after bad_alloc): every step then falls back instead of throwing.
void keepCurrentException() {
  std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr) return;
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  const char* name = status == 0 && demangled != nullptr ? demangled : type->name();
  gException.typeLength = std::min(std::strlen(name), sizeof gException.type);
  std::memcpy(gException.type, name, gException.typeLength);
  std::free(demangled);
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& error) {
    const char* what = error.what();
    gException.whatLength = std::min(std::strlen(what), sizeof gException.what);
    std::memcpy(gException.what, what, gException.whatLength);
    gException.hasWhat = true;
  } catch (...) {
  }
  gException.pending.store(true, std::memory_order_release);
}

// Writes the report, then hands over to the terminate handler in force before ours: the runtime's
// default one prints its "terminate called after throwing an instance of …" line and aborts (the
// abort that follows writes no second report); a host's own runs after the runtime's line is
// written for it.
[[noreturn]] void onTerminate() {
  static std::atomic<bool> entered{false};
  // A terminate from inside the chain (a handler that throws): the report is written already.
  if (entered.exchange(true)) std::abort();
  keepCurrentException();
  captureOnce(SIGABRT, nullptr, nullptr);
  const std::terminate_handler previous = gPreviousTerminate;
  if (previous != nullptr && previous != &onTerminate) {
    if (previous != &__gnu_cxx::__verbose_terminate_handler) writeRuntimeMessage();
    previous();
  } else {
    writeRuntimeMessage();
  }
  std::abort();  // a terminate handler must not return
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

// The loaded objects, each with the build-id of its notes in memory, so the handler only copies.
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
        Module module;
        module.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (module.path.empty()) module.path = *w.self;
        module.bias = static_cast<std::uintptr_t>(info->dlpi_addr);
        const int index = static_cast<int>(w.prepared->modules.size());
        bool loads = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& header = info->dlpi_phdr[i];
          const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
          if (header.p_type == PT_NOTE && module.buildId.empty()) {
            // NOLINTNEXTLINE(performance-no-int-to-ptr): the loaded notes of the object
            module.buildId = ElfImage::buildIdInNotes(reinterpret_cast<const char*>(start),
                                                      header.p_memsz, header.p_align);
          }
          if (header.p_type != PT_LOAD) continue;
          w.prepared->ranges.push_back({start, start + header.p_memsz, index});
          loads = true;
        }
        if (loads) w.prepared->modules.push_back(std::move(module));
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
    // The unwinder is loaded here, never in a handler.
    const auto unwinder = detail::loadUnwindLibrary();
    if (!unwinder) return std::unexpected(unwinder.error());
    if (!ThreadSnapshot::prepare()) {
      return std::unexpected(std::string("cannot map the slots of the threads' stacks"));
    }
    store->finishRawReports();
    (void)store->reportIDs();  // keeps the store within its maximum
    configuration_ = configuration;
    // Warm libunwind up outside any handler and keep it from caching across threads.
    const detail::UnwindLibrary& unwind = **unwinder;
    unwind.unw_set_caching_policy(*unwind.unw_local_addr_space, UNW_CACHE_NONE);
    unw_context_t context;
    unw_cursor_t cursor;
    unwind.unw_tdep_getcontext(&context);
    unwind.unw_init_local(&cursor, &context);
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

void CrashPackage::prepareCurrentThread() { ensureAltStack(); }

}  // namespace vernalo::platform

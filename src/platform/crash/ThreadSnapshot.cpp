#include "platform/crash/ThreadSnapshot.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/crash/SignalSafeWriter.hpp"
#include "platform/crash/UnwindLibrary.hpp"
#include "platform/foundation/StandardDescriptors.hpp"

namespace vernalo::platform {
namespace {

enum SlotState : int { kFree = 0, kAsked = 1, kAnswering = 2, kAnswered = 3 };

// What the handlers share; set once by prepare(), read by handlers.
std::atomic<ThreadSnapshot::Listing*> gListing{nullptr};
std::uintptr_t* gFrames = nullptr;  // kMaxCrashedFrames, then kMaxFrames per slot
std::atomic<int> gSignal{0};
// Open while the crashed thread waits for answers.
std::atomic<bool> gOpen{false};

pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void copyLabel(ThreadSnapshot::Thread& thread) {
  const std::string_view label = threadQueueLabel();
  thread.labelLength = std::min(label.size(), sizeof thread.label);
  std::memcpy(thread.label, label.data(), thread.labelLength);
}

// The answering side: another thread's request to unwind this one into its slot.
void onAnswerRequest(int /*signal*/, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  ThreadSnapshot::Listing* listing = gListing.load(std::memory_order_acquire);
  // Only this process's own request during a capture is answered; any other sender is ignored.
  if (listing != nullptr && info != nullptr && info->si_code == SI_TKILL &&
      info->si_pid == getpid() && gOpen.load(std::memory_order_acquire)) {
    const pid_t self = currentTid();
    for (int i = 0; i < listing->count; ++i) {
      ThreadSnapshot::Thread& thread = listing->threads[i];
      if (thread.tid != self) continue;
      int asked = kAsked;
      if (thread.state.compare_exchange_strong(asked, kAnswering, std::memory_order_acq_rel)) {
        thread.frameCount = ThreadSnapshot::unwind(static_cast<ucontext_t*>(context), thread.frames,
                                                   ThreadSnapshot::kMaxFrames);
        copyLabel(thread);
        thread.state.store(kAnswered, std::memory_order_release);
      }
      break;
    }
  }
  errno = savedErrno;
}

// The handler as it is installed; SA_RESTART so a request never fails a system call of the
// thread it interrupts.
struct sigaction answeringAction() {
  struct sigaction action {};
  action.sa_sigaction = &onAnswerRequest;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  return action;
}

bool isDefault(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// Whether the answering handler is `signal`'s disposition, as installed: a handler of the host's
// (one that calls ours among others too), SIG_IGN or SIG_DFL is not, nor ours made one-shot. The
// flags are compared by bit: the system adds its own (SA_RESTORER) to what was installed.
bool answersRequests(int signal) {
  struct sigaction current {};
  if (sigaction(signal, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) != 0 && (current.sa_flags & SA_RESETHAND) == 0 &&
         current.sa_sigaction == &onAnswerRequest;
}

// Installs the answering handler on the highest free real-time signal and answers it, 0 when none
// is free. Free: the disposition is the default (no handler, not ignored) and `blocked` (a thread's
// mask) does not hold it. The default ends the process, so a program that waits for a real-time
// signal with sigwaitinfo or a signalfd, leaving its disposition alone, blocks it in every thread:
// one a thread leaves open is nobody's. Async-signal-safe.
int takeFreeSignal(const sigset_t& blocked) {
  for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
    struct sigaction current {};
    if (sigismember(&blocked, signal) == 1 || sigaction(signal, nullptr, &current) != 0 ||
        !isDefault(current)) {
      continue;
    }
    const struct sigaction action = answeringAction();
    struct sigaction replaced {};
    if (sigaction(signal, &action, &replaced) != 0) continue;
    if (isDefault(replaced)) return signal;
    // Another thread took it between the look and the install: its disposition goes back.
    sigaction(signal, &replaced, nullptr);
  }
  return 0;
}

bool prepareOnce() {
  // The unwinder is loaded here, before any handler can need it: handlers never load it. Without
  // it (crash capture's install refuses then) threads are listed with no frames.
  (void)detail::loadUnwindLibrary();
  const std::size_t frameCount =
      static_cast<std::size_t>(ThreadSnapshot::kMaxCrashedFrames) +
      static_cast<std::size_t>(ThreadSnapshot::kMaxThreads) * ThreadSnapshot::kMaxFrames;
  const std::size_t bytes = sizeof(ThreadSnapshot::Listing) + frameCount * sizeof(std::uintptr_t);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  // Never unmapped: a handler may run until the process ends.
  auto* listing = new (memory) ThreadSnapshot::Listing();
  gFrames = reinterpret_cast<std::uintptr_t*>(static_cast<char*>(memory) +
                                              sizeof(ThreadSnapshot::Listing));

  // Libraries that take a real-time signal usually count up from SIGRTMIN: the highest free one.
  sigset_t blocked;
  sigemptyset(&blocked);
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  gSignal.store(takeFreeSignal(blocked), std::memory_order_release);
  gListing.store(listing, std::memory_order_release);
  return true;
}

std::int64_t monotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The thread's name as the kernel holds it.
void readName(ThreadSnapshot::Thread& thread, pid_t self) {
  PathBuffer path;
  path.add("/proc/self/task/");
  path.addNumber(thread.tid);
  path.add("/comm");
  thread.nameLength = 0;
  const int fd =
      path.overflow() ? -1 : openOffStandardDescriptors(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = 0;
    do {
      n = ::read(fd, thread.name, sizeof thread.name);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n > 0) thread.nameLength = static_cast<std::size_t>(n);
  } else if (thread.tid == self) {
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    thread.nameLength = strnlen(name, sizeof thread.name);
    std::memcpy(thread.name, name, thread.nameLength);
  }
  while (thread.nameLength > 0 && thread.name[thread.nameLength - 1] == '\n') --thread.nameLength;
}

ThreadSnapshot::Thread& addThread(ThreadSnapshot::Listing& listing, pid_t tid) {
  ThreadSnapshot::Thread& thread = listing.threads[listing.count++];
  thread.tid = tid;
  thread.crashed = false;
  thread.interrupted = true;
  thread.answered = false;
  thread.gone = false;
  thread.nameLength = 0;
  thread.labelLength = 0;
  thread.frameCount = 0;
  thread.frames = gFrames + ThreadSnapshot::kMaxCrashedFrames +
                  static_cast<std::ptrdiff_t>(listing.count - 1) * ThreadSnapshot::kMaxFrames;
  thread.state.store(kFree, std::memory_order_relaxed);  // asked only when the request goes out
  return thread;
}

// The crashed thread's slot; its stack is taken once the others were asked for theirs.
ThreadSnapshot::Thread& addCrashed(ThreadSnapshot::Listing& listing, pid_t tid, bool interrupted) {
  ThreadSnapshot::Thread& thread = addThread(listing, tid);
  thread.crashed = true;
  thread.interrupted = interrupted;
  thread.answered = true;
  thread.frames = gFrames;
  copyLabel(thread);
  thread.state.store(kAnswered, std::memory_order_relaxed);
  return thread;
}

// Lists the process's threads from /proc/self/task, each with its name as it stands, the crashed
// one among them (or last when the folder cannot be read). The crashed thread's slot.
ThreadSnapshot::Thread& listThreads(ThreadSnapshot::Listing& listing, pid_t self,
                                    bool interrupted) {
  ThreadSnapshot::Thread* crashed = nullptr;
  const int fd = openOffStandardDescriptors("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buffer[4096];
    for (;;) {
      const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (n <= 0) break;
      // linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      constexpr long kNameAt = 19;
      for (long at = 0; at + kNameAt < n;) {
        unsigned short length = 0;
        std::memcpy(&length, buffer + at + 16, sizeof length);
        if (length <= kNameAt || at + length > n) break;
        const char* name = buffer + at + kNameAt;
        at += length;
        pid_t tid = 0;
        for (const char* c = name; *c >= '0' && *c <= '9' && tid < 100000000; ++c) {
          tid = tid * 10 + (*c - '0');
        }
        if (tid <= 0) continue;
        if (tid == self) {
          crashed = &addCrashed(listing, self, interrupted);
          readName(*crashed, self);
          continue;
        }
        // Room for the crashed thread is kept until it is listed.
        const int room = ThreadSnapshot::kMaxThreads - (crashed != nullptr ? 0 : 1);
        if (listing.count >= room) {
          ++listing.unlisted;
          continue;
        }
        readName(addThread(listing, tid), self);
      }
    }
    ::close(fd);
  }
  if (crashed == nullptr) {
    crashed = &addCrashed(listing, self, interrupted);
    readName(*crashed, self);
  }
  return *crashed;
}

}  // namespace

bool ThreadSnapshot::prepare() {
  static const bool prepared = prepareOnce();
  return prepared;
}

int ThreadSnapshot::answeringSignal() { return gSignal.load(std::memory_order_acquire); }

int ThreadSnapshot::requestSignal(const sigset_t& blocked) {
  if (gListing.load(std::memory_order_acquire) == nullptr) return 0;
  const int reserved = gSignal.load(std::memory_order_acquire);
  if (reserved != 0 && answersRequests(reserved)) return reserved;
  // Without a free one the reserved number stays: a host that puts back the disposition it
  // replaced gives the signal back.
  const int taken = takeFreeSignal(blocked);
  if (taken != 0) gSignal.store(taken, std::memory_order_release);
  return taken;
}

const ThreadSnapshot::Listing* ThreadSnapshot::take(ucontext_t* context) {
  Listing* listing = gListing.load(std::memory_order_acquire);
  if (listing == nullptr) return nullptr;
  const pid_t self = currentTid();
  const pid_t process = getpid();
  // The threads are listed and asked first: the others go on running meanwhile (an idle pool
  // worker ends on its own clock, a worker renames itself for its next queue), and the crashed
  // thread's own walk takes long on a deep stack (an overflow's). Each name is read as its thread
  // is listed, the state closest to the crash.
  listing->count = 0;
  listing->unlisted = 0;
  Thread& crashed = listThreads(*listing, self, context != nullptr);

  // The crashed thread's mask as it was before the crash's signal: a handler may run with more
  // blocked (a sanitizer runs every handler with all of them).
  sigset_t blocked;
  sigemptyset(&blocked);
  if (context != nullptr) {
    blocked = context->uc_sigmask;
  } else {
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  }
  gOpen.store(true, std::memory_order_release);
  for (int i = 0; i < listing->count; ++i) {
    Thread& thread = listing->threads[i];
    if (thread.crashed) continue;
    // Checked right before each request, so a host that takes the signal while the requests go
    // out gets none of the later ones: they go by another free signal. Without one, the threads
    // not asked yet are listed without frames.
    const int signal = requestSignal(blocked);
    if (signal == 0) break;
    thread.state.store(kAsked, std::memory_order_release);
    if (syscall(SYS_tgkill, process, thread.tid, signal) != 0) {
      thread.gone = errno == ESRCH;
      // Nothing was sent: no handler can have taken the slot.
      thread.state.store(kFree, std::memory_order_relaxed);
    }
  }
  // The crashed thread's stack stays as it was while the handler runs (on its alternate stack, or
  // below the frames of a terminate): walked while the others answer.
  crashed.frameCount = unwind(context, gFrames, kMaxCrashedFrames);
  const std::int64_t deadline = monotonicNanos() + kWaitMilliseconds * 1000000;
  for (;;) {
    bool waiting = false;
    for (int i = 0; i < listing->count && !waiting; ++i) {
      const int state = listing->threads[i].state.load(std::memory_order_acquire);
      waiting = state == kAsked || state == kAnswering;
    }
    if (!waiting || monotonicNanos() >= deadline) break;
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  gOpen.store(false, std::memory_order_release);
  for (int i = 0; i < listing->count; ++i) {
    Thread& thread = listing->threads[i];
    // A late answer keeps writing its own slot only; what was read here is what is reported.
    thread.answered = thread.state.load(std::memory_order_acquire) == kAnswered;
  }
  return listing;
}

__attribute__((noinline)) int ThreadSnapshot::unwind(ucontext_t* context, std::uintptr_t* out,
                                                     int capacity) {
  // Loaded by the install, before any handler was in place; never loaded here.
  const detail::UnwindLibrary* unwinder = detail::loadedUnwindLibrary();
  if (unwinder == nullptr) return 0;
  unw_cursor_t cursor;
  unw_context_t own;
  if (context != nullptr) {
    if (unwinder->unw_init_local2(&cursor, reinterpret_cast<unw_context_t*>(context),
                                  UNW_INIT_SIGNAL_FRAME) != 0) {
      return 0;
    }
  } else {
    unwinder->unw_tdep_getcontext(&own);
    // The walk starts here: step past this function to its caller.
    if (unwinder->unw_init_local(&cursor, &own) != 0 || unwinder->unw_step(&cursor) <= 0) return 0;
  }
  int count = 0;
  while (count < capacity) {
    unw_word_t ip = 0;
    if (unwinder->unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
    out[count++] = static_cast<std::uintptr_t>(ip);
    if (unwinder->unw_step(&cursor) <= 0) break;
  }
  return count;
}

}  // namespace vernalo::platform

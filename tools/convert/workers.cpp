#include "tools/convert/workers.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <set>

#include "host/archive/members.h"
#include "tools/convert/convert.h"

namespace kestel::convert {

namespace {

constexpr const char* kCrashed = "the plug-in crashed on this picture";
// The signals a fault in the plug-in's code raises (SIGABRT: an abort or a failed check).
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};

std::string signal_name(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

// Why a worker's task failed when the worker ended early: a fault named by its signal, or the
// signal someone else killed it with (the kernel when memory ran out, a user's kill).
std::string death_text(int status) {
  if (!WIFSIGNALED(status)) return kCrashed;
  const int signal = WTERMSIG(status);
  if (std::find(std::begin(kCrashSignals), std::end(kCrashSignals), signal) != std::end(kCrashSignals))
    return std::string(kCrashed) + " (" + signal_name(signal) + ")";
  return "the worker exporting it was killed by " + signal_name(signal);
}

enum TaskState : uint8_t { kPending = 0, kRunning = 1, kDone = 2, kFailed = 3, kSkipped = 4, kHandedBack = 5 };

// Shared between this process and its workers: the next task to take, and each task's state
// and the worker that took it (so that the task of a worker that died can be named).
struct Board {
  std::atomic<size_t> next{0};
  std::atomic<size_t> finished{0};
};

struct Shared {
  Board* board = nullptr;
  std::atomic<uint8_t>* state = nullptr;
  std::atomic<int32_t>* owner = nullptr;
};

TaskState state_of(TaskOutcome outcome) {
  switch (outcome) {
    case TaskOutcome::Done: return kDone;
    case TaskOutcome::Skipped: return kSkipped;
    case TaskOutcome::HandedBack: return kHandedBack;
    case TaskOutcome::Failed: break;
  }
  return kFailed;
}

void run_one(const Shared& s, size_t i, const std::function<TaskOutcome(size_t)>& task) {
  s.owner[i].store(int32_t(::getpid()));
  s.state[i].store(kRunning);
  s.state[i].store(state_of(task(i)));
  s.board->finished.fetch_add(1);
}

void work(const Shared& s, size_t count, const std::function<TaskOutcome(size_t)>& task) {
  for (size_t i = s.board->next.fetch_add(1); i < count; i = s.board->next.fetch_add(1))
    run_one(s, i, task);
}

// While a single task runs in this process: a crash ends the run with the line a dead worker's
// task would have got, written from the handler (nothing else is safe to do there).
class CrashGuard {
 public:
  explicit CrashGuard(const std::string& what) {
    for (size_t i = 0; i < kSignalCount; ++i)
      lines_[i] = error_line(what, std::string(kCrashed) + " (" + signal_name(kSignals[i]) + ")");
    active_ = this;
    stack_t stack{};
    stack.ss_sp = alt_stack_;
    stack.ss_size = sizeof alt_stack_;
    // A plug-in that overflows its stack still gets its line.
    ::sigaltstack(&stack, &old_stack_);
    struct sigaction action{};
    action.sa_handler = handle;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &old_[i]);
  }
  ~CrashGuard() {
    for (size_t i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
    ::sigaltstack(&old_stack_, nullptr);
    active_ = nullptr;
  }
  CrashGuard(const CrashGuard&) = delete;
  CrashGuard& operator=(const CrashGuard&) = delete;

 private:
  static constexpr const int* kSignals = kCrashSignals;
  static constexpr size_t kSignalCount = std::size(kCrashSignals);
  static void handle(int signal) {
    if (!active_) ::_exit(int(kExitFailed));
    for (size_t i = 0; i < kSignalCount; ++i) {
      if (kSignals[i] != signal) continue;
      ssize_t ignored = ::write(STDERR_FILENO, active_->lines_[i].data(), active_->lines_[i].size());
      (void)ignored;
    }
    // A handler that was there before (a sanitizer's) gets the signal next, to say where the
    // fault was: put back, it takes the signal raised here once this handler returns.
    for (size_t i = 0; i < kSignalCount; ++i) {
      const struct sigaction& old = active_->old_[i];
      const bool own = (old.sa_flags & SA_SIGINFO) || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
      if (kSignals[i] == signal && own && signal != SIGABRT) {
        ::sigaction(signal, &old, nullptr);
        ::raise(signal);
        return;
      }
    }
    ::_exit(int(kExitFailed));
  }
  static inline CrashGuard* active_ = nullptr;
  std::string lines_[kSignalCount];  // one for each signal, made before any is needed
  alignas(16) char alt_stack_[64 * 1024];
  stack_t old_stack_{};
  struct sigaction old_[kSignalCount]{};
};

void nap() {
  timespec t{0, 20 * 1000 * 1000};
  ::nanosleep(&t, nullptr);
}

}  // namespace

RunResult run_tasks(size_t count, int workers, const std::function<TaskOutcome(size_t)>& task,
                    const std::function<std::string(size_t)>& name,
                    const std::function<void(size_t done)>& progress) {
  RunResult result;
  if (count == 0) return result;
  // One task is done here: starting and ending a worker costs more than a small picture's
  // export (a millisecond and more on a virtual machine), and there are no others to keep going.
  void* memory = MAP_FAILED;
  const size_t owner_offset = (sizeof(Board) + count + 7) / 8 * 8;
  const size_t bytes = owner_offset + count * sizeof(int32_t);
  if (count > 1) memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    // Without shared memory too, one task after another.
    for (size_t i = 0; i < count; ++i) {
      const std::unique_ptr<CrashGuard> guard =
          count == 1 ? std::make_unique<CrashGuard>(name(i)) : nullptr;
      const TaskOutcome outcome = task(i);
      result.outcomes.push_back(outcome);
      const TaskState state = state_of(outcome);
      if (state == kFailed) ++result.failed;
      if (state == kSkipped) ++result.skipped;
      if (state == kHandedBack) result.handed_back.push_back(i);
      if (progress) progress(i + 1);
    }
    return result;
  }
  uint8_t* base = static_cast<uint8_t*>(memory);
  Shared s;
  s.board = new (base) Board{};
  s.state = reinterpret_cast<std::atomic<uint8_t>*>(base + sizeof(Board));
  s.owner = reinterpret_cast<std::atomic<int32_t>*>(base + owner_offset);
  for (size_t i = 0; i < count; ++i) {
    new (&s.state[i]) std::atomic<uint8_t>(kPending);
    new (&s.owner[i]) std::atomic<int32_t>(0);
  }

  std::set<pid_t> alive;
  auto spawn = [&]() {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A worker ends with the run: when the parent is killed, nothing is left writing its
      // outputs. The parent may have gone before the request was made.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      work(s, count, task);
      std::fflush(stdout);
      std::fflush(stderr);
      // Leave without the exit handlers: they belong to the parent (Qt, sanitizer reports).
      ::_exit(0);
    }
    if (pid > 0) alive.insert(pid);
    return pid > 0;
  };
  for (int w = 0; w < std::max(workers, 1) && size_t(w) < count; ++w)
    if (!spawn()) break;

  while (!alive.empty()) {
    int status = 0;
    // Without a progress display there is nothing to do between workers' ends but wait.
    const pid_t pid = ::waitpid(-1, &status, progress ? WNOHANG : 0);
    if (pid == 0) {
      if (progress) progress(s.board->finished.load());
      nap();
      continue;
    }
    if (pid < 0) break;
    if (!alive.erase(pid) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) continue;
    // The worker died on the task it was running: name it, count it, and replace the worker.
    for (size_t i = 0; i < count; ++i) {
      if (s.state[i].load() != kRunning || s.owner[i].load() != int32_t(pid)) continue;
      s.state[i].store(kFailed);
      s.board->finished.fetch_add(1);
      ++result.crashed;
      report_error(name(i), death_text(status));
    }
    if (s.board->next.load() < count) spawn();
  }
  // Whatever no worker could take (fork refused) is done here.
  work(s, count, task);

  for (size_t i = 0; i < count; ++i) {
    const uint8_t state = s.state[i].load();
    result.outcomes.push_back(state == kDone      ? TaskOutcome::Done
                              : state == kSkipped ? TaskOutcome::Skipped
                              : state == kHandedBack ? TaskOutcome::HandedBack
                                                  : TaskOutcome::Failed);
    if (state == kFailed) ++result.failed;
    if (state == kSkipped) ++result.skipped;
    if (state == kHandedBack) result.handed_back.push_back(i);
  }
  result.failed -= result.crashed;
  if (progress) progress(count);
  ::munmap(memory, bytes);
  return result;
}

ProgressBar::ProgressBar(size_t total, std::string unit)
    : total_(total), unit_(std::move(unit)), shown_(::isatty(STDERR_FILENO) == 1 && total > 0) {}

void ProgressBar::update(size_t done) {
  if (!shown_ || done == last_) return;
  last_ = done;
  constexpr int kWidth = 40;
  const int filled = int(total_ ? done * kWidth / total_ : kWidth);
  std::string line = "\r[";
  line.append(size_t(filled), '#');
  line.append(size_t(kWidth - filled), '.');
  line += "] " + std::to_string(done) + "/" + std::to_string(total_) + " " + unit_;
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

void ProgressBar::finish() {
  if (!shown_) return;
  ssize_t ignored = ::write(STDERR_FILENO, "\n", 1);
  (void)ignored;
}

std::optional<std::string> read_standard_input(std::vector<uint8_t>& bytes, size_t max) {
  bytes.clear();
  uint8_t block[1 << 16];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, block, sizeof block);
    if (got == 0) return std::nullopt;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::string("standard input cannot be read: ") + std::strerror(errno);
    }
    // More is not kept (the plug-ins take 32-bit lengths at most).
    if (bytes.size() + size_t(got) > max)
      return "standard input holds more than " + std::to_string(max >> 20) + " MB, too large";
    bytes.insert(bytes.end(), block, block + got);
  }
}

std::optional<std::string> write_standard_output(ByteView data) {
  for (size_t done = 0; done < data.size();) {
    const ssize_t put = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return std::string("standard output cannot be written: ") + std::strerror(put < 0 ? errno : EIO);
    done += size_t(put);
  }
  return std::nullopt;
}

std::string error_line(const std::string& what, const std::string& message) {
  std::string line = ::isatty(STDERR_FILENO) == 1 ? "\r\x1b[K" : "";
  // Names come from files and archives: their control bytes are shown escaped, never sent raw.
  return line + "kestel-convert: " + archive::printable(what + ": " + message) + "\n";
}

void report_error(const std::string& what, const std::string& message) {
  const std::string line = error_line(what, message);
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

void report_line(const std::string& line) {
  ssize_t ignored = ::write(STDOUT_FILENO, line.data(), line.size());
  (void)ignored;
}

}  // namespace kestel::convert

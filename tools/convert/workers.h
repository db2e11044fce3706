// Running one task per picture in worker processes. The plug-ins keep one picture per
// process, so parallel work needs processes; a worker that dies (a plug-in crashing on a
// hostile file) costs only the task it was on, which is reported, and is replaced.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kestel::convert {

// A task may find it is not one for this run (a file that turned out to be no picture):
// Skipped when there is nothing to do about it but count it, HandedBack when it is handed back to
// the caller, who knows what else it may be.
enum class TaskOutcome { Done, Failed, Skipped, HandedBack };

// Workers an export runs unless told: one per core, up to this many.
inline constexpr int kDefaultJobs = 4;

struct RunResult {
  size_t failed = 0;           // tasks that failed
  size_t crashed = 0;          // tasks whose worker died
  size_t skipped = 0;
  std::vector<size_t> handed_back;  // in task order
  std::vector<TaskOutcome> outcomes;  // each task's, a crashed one Failed
};

// Runs task(i) for every i below count in up to workers processes (forked from this one, so
// they share its mappings); a single task runs in this process, a crash in it ending the run
// with the same error line. progress, when set, is called in this process with the number
// done so far (polled while workers run); name(i) names a task in the report of a crash.
RunResult run_tasks(size_t count, int workers, const std::function<TaskOutcome(size_t)>& task,
                    const std::function<std::string(size_t)>& name,
                    const std::function<void(size_t done)>& progress);

// A one-line progress bar on standard error, drawn only when it is a terminal: "[###...] 29/60
// pages", what it counts named after the numbers.
class ProgressBar {
 public:
  ProgressBar(size_t total, std::string unit);
  bool shown() const { return shown_; }
  void update(size_t done);
  void finish();

 private:
  size_t total_;
  std::string unit_;
  bool shown_;
  size_t last_ = size_t(-1);
};

}  // namespace kestel::convert

// Timing whole programs for the benchmarks that race ours against a peer in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace kestel::bench {

// Seconds from the start of the program to its end, its output thrown away, run in cwd when
// given; -1 when it did not exit with 0 (or, when any_exit, when it did not run).
inline double seconds_of(const std::vector<std::string>& args, const std::string& cwd = "", bool any_exit = false) {
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status == 0 || (any_exit && WIFEXITED(status)) ? s : -1;
}

// The best of turns of two commands (a first, then b first), after one untimed run of each
// (so that both find their inputs in the page cache), so that neither order nor other load on
// the machine favours one.
template <typename A, typename B>
std::pair<double, double> best_in_turns(benchmark::State& state, A a, B b) {
  a();
  b();
  double best_a = 1e9, best_b = 1e9;
  int turn = 0;
  for (auto _ : state) {
    double x = 0, y = 0;
    if (turn++ % 2 == 0) {
      x = a();
      y = b();
    } else {
      y = b();
      x = a();
    }
    if (x < 0 || y < 0) state.SkipWithError("a run failed");
    best_a = std::min(best_a, x);
    best_b = std::min(best_b, y);
    state.SetIterationTime(x + y);
  }
  return {best_a, best_b};
}

}  // namespace kestel::bench

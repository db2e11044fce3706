// Running the built programs of bin/ with their output caught, and small fixture helpers.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <QImage>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "tools/samples/writers.h"

extern char** environ;

inline std::string bin_dir() {
  const char* env = std::getenv("KESTEL_BIN");
  return env && *env ? env : KESTEL_BIN_DIR;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put(const std::string& path, const kestel::samples::Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline kestel::samples::Bytes bytes_of(const std::string& path) {
  const std::string s = slurp(path);
  return kestel::samples::Bytes(s.begin(), s.end());
}

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs bin/<program> (or a program by its full path) with args; standard output and error go
// to files of scratch. A run that takes longer than timeout_seconds is killed and gives code -2.
inline Outcome run_program(const TempDir& scratch, const std::string& program, const std::vector<std::string>& args,
                           int timeout_seconds = 0) {
  const std::string exe = program[0] == '/' ? program : bin_dir() + "/" + program;
  std::vector<std::string> all = {exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = scratch.file(".stdout"), err = scratch.file(".stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Outcome run;
  if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    bool killed = false;
    if (timeout_seconds > 0) {
      // Poll in steps of 10 ms, so that a run that ends at once costs no more than that.
      for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (waited >= timeout_seconds * 100) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          killed = true;
          break;
        }
        usleep(10 * 1000);
      }
    } else {
      waitpid(pid, &status, 0);
    }
    run.code = killed ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

// A program started without waiting for it, in a process group of its own so that a test can
// tell whether anything it started still runs.
struct Started {
  pid_t pid = -1;
  std::string out, err;
};

inline Started start_program(const TempDir& scratch, const std::string& program, const std::vector<std::string>& args) {
  const std::string exe = bin_dir() + "/" + program;
  std::vector<std::string> all = {exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Started started{-1, scratch.file(".started-stdout"), scratch.file(".started-stderr")};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, started.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, started.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  if (posix_spawn(&started.pid, exe.c_str(), &actions, &attributes, argv.data(), environ) != 0) started.pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

inline Outcome finish(const Started& started) {
  Outcome run;
  int status = 0;
  if (started.pid > 0 && waitpid(started.pid, &status, 0) == started.pid)
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = slurp(started.out);
  run.err = slurp(started.err);
  return run;
}

inline Outcome convert(const TempDir& scratch, const std::vector<std::string>& args, int timeout_seconds = 0) {
  return run_program(scratch, "kestel-convert", args, timeout_seconds);
}

inline QImage png(const std::string& path) { return QImage(QString::fromStdString(path)); }

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

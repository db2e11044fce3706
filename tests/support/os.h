// The few operating-system calls the tests make themselves, with a Windows side: scratch
// folders, environment variables and running a program with its output captured.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kestel::test {

inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_env(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");  // an empty value removes the variable
#else
  unsetenv(name.c_str());
#endif
}

using Env = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  int code = -1;  // the exit status; 1000 + signal when a signal ended it
  std::string out;
};

#ifdef _WIN32
// Runs a command line as CreateProcess takes it; see run_program.
inline Outcome run_command_line(const std::string& program, std::string line, const std::string& cwd,
                                const Env& env, const std::vector<std::string>& unset) {
  Outcome run;
  // The child's environment: ours, less what is unset, with env on top.
  std::vector<std::string> vars;
  if (char* block = GetEnvironmentStringsA()) {
    for (const char* p = block; *p; p += std::strlen(p) + 1) vars.emplace_back(p);
    FreeEnvironmentStringsA(block);
  }
  auto drop = [&](const std::string& name) {
    std::erase_if(vars, [&](const std::string& v) {
      return v.size() > name.size() && v[name.size()] == '=' &&
             _strnicmp(v.c_str(), name.c_str(), name.size()) == 0;
    });
  };
  for (const std::string& name : unset) drop(name);
  for (const auto& [key, value] : env) {
    drop(key);
    vars.push_back(key + "=" + value);
  }
  std::string block;
  for (const std::string& v : vars) block += v + '\0';
  block += '\0';

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return run;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE err = CreateFileA((cwd + ".stderr").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = write_end;
  si.hStdError = err != INVALID_HANDLE_VALUE ? err : write_end;
  PROCESS_INFORMATION pi{};
  BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, block.data(),
                                cwd.c_str(), &si, &pi);
  CloseHandle(write_end);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (started) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) run.out.append(buf, n);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    run.code = int(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(read_end);
  return run;
}
#endif

// Runs program in cwd with standard output captured and standard error written to
// cwd + ".stderr". The variables named in unset are removed, then env is set. fsize_limit
// (when not negative) caps the size of files the program writes, as ulimit -f does; Windows has no such limit for a child, so there it must stay unset.
inline Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, const Env& env = {},
                           const std::vector<std::string>& unset = {}, long fsize_limit = -1) {
#ifdef _WIN32
  if (fsize_limit >= 0) return {};
  // The command line as the C runtime splits it again: each argument quoted, with backslashes
  // before a quote doubled.
  auto quote = [](const std::string& a) {
    std::string q = "\"";
    size_t slashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++slashes;
        continue;
      }
      q.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
      slashes = 0;
      q += c;
    }
    q.append(slashes * 2, '\\');
    return q + "\"";
  };
  std::string line = quote(program);
  for (const std::string& a : args) line += " " + quote(a);
  return run_command_line(program, line, cwd, env, unset);
#else
  Outcome run;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    dup2(pipe_fds[1], 1);
    int err = open((cwd + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    for (const std::string& name : unset) unsetenv(name.c_str());
    for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    if (fsize_limit >= 0) {
      // SIGXFSZ keeps its default action (to end the program) unless the program ignores it
      // itself, as it must to remove what it cut short; as under a shell's ulimit -f.
      signal(SIGXFSZ, SIG_DFL);
      rlimit limit{rlim_t(fsize_limit), rlim_t(fsize_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  char buf[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.out.append(buf, size_t(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return run;
#endif
}

// Runs a command through the system's shell (sh -c; cmd /c on Windows), as a file manager runs
// its command templates.
inline Outcome run_shell(const std::string& command, const std::string& cwd, const Env& env = {},
                         const std::vector<std::string>& unset = {}) {
#ifdef _WIN32
  // cmd takes the text after /c as it stands, dropping the outer quotes.
  const std::string cmd = "C:\\windows\\system32\\cmd.exe";
  return run_command_line(cmd, "cmd.exe /c \"" + command + "\"", cwd, env, unset);
#else
  return run_program("/bin/sh", {"-c", command}, cwd, env, unset);
#endif
}

}  // namespace kestel::test

/* Preloaded into a program under test: every open of a path below $KESTEL_OPEN_UNDER is logged
   to $KESTEL_OPEN_LOG as "<pid> <object that called open> <path>", one line each, so a test can
   count how often each process opens each input without tracing it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* Runs before the real open, so failed attempts are logged too and the errno the program sees
   comes from its own call. Nothing is logged while either variable is unset or the prefix is
   empty. */
static void note(const char* path, void* caller) {
  const char* under = getenv("KESTEL_OPEN_UNDER");
  const char* log = getenv("KESTEL_OPEN_LOG");
  if (!path || !under || !log || !*under || strncmp(path, under, strlen(under)) != 0) return;
  Dl_info info;
  const char* object = "?";
  if (dladdr(caller, &info) && info.dli_fname) {
    const char* slash = strrchr(info.dli_fname, '/');
    object = slash ? slash + 1 : info.dli_fname;
  }
  char line[4200];
  const int n = snprintf(line, sizeof line, "%d %s %s\n", (int)getpid(), object, path);
  /* snprintf returns the length the full line needs, so a line that does not fit is dropped, not
     logged cut. */
  if (n <= 0 || (size_t)n >= sizeof line) return;
  static int (*real_open)(const char*, int, ...);
  /* Calling open by name here would enter the wrapper below and log the log file's own opening;
     RTLD_NEXT skips this object. */
  if (!real_open) real_open = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  /* O_APPEND and a single write per line keep processes sharing the log from overwriting each
     other. */
  const int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line, (size_t)n);
  (void)ignored;
  close(fd);
}

/* Callers pass a mode only with these flags. O_TMPFILE also contains O_DIRECTORY, so testing its
   bare bit keeps plain directory opens from matching. */
static mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | __O_TMPFILE)) ? va_arg(args, mode_t) : 0;
}

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);

int open(const char* path, int flags, ...) {
  static OpenFn real;
  if (!real) real = (OpenFn)dlsym(RTLD_NEXT, "open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  /* Taken here because inside note the return address would lie in this library. */
  note(path, __builtin_return_address(0));
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static OpenFn real;
  if (!real) real = (OpenFn)dlsym(RTLD_NEXT, "open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  note(path, __builtin_return_address(0));
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  static OpenAtFn real;
  if (!real) real = (OpenAtFn)dlsym(RTLD_NEXT, "openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  /* The path is compared as passed, not resolved against dir. */
  note(path, __builtin_return_address(0));
  return real(dir, path, flags, mode);
}

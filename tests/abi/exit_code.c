/* exit_code FILE PROGRAM ARG...: runs the program with our standard handles and writes its
   exit code, all 32 bits of it, to FILE (Wine's own exit status keeps only the low 8). */
#include <windows.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  /* The arguments as the C runtime splits them again: each quoted, quotes and the
     backslashes before them escaped. */
  static char line[32768];
  size_t n = 0;
  for (int i = 2; i < argc; ++i) {
    line[n++] = '"';
    size_t slashes = 0;
    for (const char* p = argv[i]; *p && n < sizeof line - 64; ++p) {
      if (*p == '\\') { ++slashes; line[n++] = '\\'; continue; }
      if (*p == '"') { while (slashes--) line[n++] = '\\'; line[n++] = '\\'; }
      slashes = 0;
      line[n++] = *p;
    }
    while (slashes--) line[n++] = '\\';
    line[n++] = '"';
    line[n++] = ' ';
  }
  line[n] = 0;
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  if (!CreateProcessA(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) return 3;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  FILE* f = fopen(argv[1], "wb");
  if (!f) return 4;
  fprintf(f, "%lu\n", (unsigned long)code);
  fclose(f);
  return 0;
}

// Test launcher: starts a program with an exact command line, working
// directory and environment from inside the Windows process tree (Wine sets
// TMP and TEMP from its registry, over what the Unix side passes).
//
//   launcher.exe APP CMDLINE CWD [set NAME VALUE | unset NAME | console |
//                                 status FILE]...
//
// "console" gives the program a console of its own to share with its
// children (started from pipes, Wine gives it none), with the standard
// handles still the launcher's, so that console control events can be sent.
// APP, CMDLINE, CWD and VALUE are hex-encoded bytes, "-" for none; CMDLINE
// may also be "@" and the hex-encoded path of a file holding the line's
// bytes, for lines longer than the launcher's own can be. Exits with the
// program's exit status, or 250 when it cannot be started. "status" also
// writes the whole 32-bit status, in hex, to FILE (hex-encoded path): Wine
// hands the Unix side only its low byte.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static char *unhex(const char *hex) {
  if (strcmp(hex, "-") == 0) return 0;
  size_t n = strlen(hex) / 2;
  char *out = (char *)malloc(n + 1);
  for (size_t i = 0; i < n; i++) {
    unsigned v;
    sscanf(hex + 2 * i, "%2x", &v);
    out[i] = (char)v;
  }
  out[n] = '\0';
  return out;
}

static char *read_file(const char *path) {
  FILE *f = path ? fopen(path, "rb") : 0;
  if (!f) return 0;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  char *out = (char *)malloc(n + 1);
  out[fread(out, 1, n, f)] = '\0';
  fclose(f);
  return out;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: launcher APP CMDLINE CWD [set NAME VALUE | unset NAME]...\n");
    return 251;
  }
  char *app = unhex(argv[1]);
  char *cmdline = argv[2][0] == '@' ? read_file(unhex(argv[2] + 1)) : unhex(argv[2]);
  char *cwd = unhex(argv[3]);
  bool console = false;
  char *status_file = 0;
  for (int i = 4; i < argc; i++) {
    if (strcmp(argv[i], "set") == 0 && i + 2 < argc) {
      char *value = unhex(argv[i + 2]);
      SetEnvironmentVariableA(argv[i + 1], value ? value : "");
      i += 2;
    } else if (strcmp(argv[i], "unset") == 0 && i + 1 < argc) {
      SetEnvironmentVariableA(argv[i + 1], 0);
      i += 1;
    } else if (strcmp(argv[i], "console") == 0) {
      console = true;
    } else if (strcmp(argv[i], "status") == 0 && i + 1 < argc) {
      status_file = unhex(argv[i + 1]);
      i += 1;
    } else {
      fprintf(stderr, "launcher: bad argument %s\n", argv[i]);
      return 251;
    }
  }
  static char empty_line[1];  // CreateProcessA may write to the line
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  if (console) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    FreeConsole();
    if (!AllocConsole()) {
      fprintf(stderr, "launcher: cannot make a console (error %lu)\n", GetLastError());
      return 250;
    }
  }
  PROCESS_INFORMATION process;
  if (!CreateProcessA(app, cmdline ? cmdline : empty_line, 0, 0, TRUE, 0, 0, cwd, &startup,
                      &process)) {
    fprintf(stderr, "launcher: cannot start the program (error %lu)\n", GetLastError());
    return 250;
  }
  // The launcher stays out of the events itself. Set after the start, as
  // a child inherits this flag when it is created.
  if (console) SetConsoleCtrlHandler(0, TRUE);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  if (status_file) {
    FILE *f = fopen(status_file, "w");
    if (f) fprintf(f, "%08lx\n", status), fclose(f);
  }
  return (int)status;
}

// Test launcher: starts a program with an exact command line, working
// directory and environment from inside the Windows process tree (Wine sets
// TMP and TEMP from its registry, over what the Unix side passes).
//
//   launcher.exe APP CMDLINE CWD [set NAME VALUE | unset NAME]...
//
// APP, CMDLINE, CWD and VALUE are hex-encoded bytes, "-" for none. Exits with
// the program's exit status, or 250 when it cannot be started.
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

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: launcher APP CMDLINE CWD [set NAME VALUE | unset NAME]...\n");
    return 251;
  }
  char *app = unhex(argv[1]);
  char *cmdline = unhex(argv[2]);
  char *cwd = unhex(argv[3]);
  for (int i = 4; i < argc; i++) {
    if (strcmp(argv[i], "set") == 0 && i + 2 < argc) {
      char *value = unhex(argv[i + 2]);
      SetEnvironmentVariableA(argv[i + 1], value ? value : "");
      i += 2;
    } else if (strcmp(argv[i], "unset") == 0 && i + 1 < argc) {
      SetEnvironmentVariableA(argv[i + 1], 0);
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
  PROCESS_INFORMATION process;
  if (!CreateProcessA(app, cmdline ? cmdline : empty_line, 0, 0, TRUE, 0, 0, cwd, &startup,
                      &process)) {
    fprintf(stderr, "launcher: cannot start the program (error %lu)\n", GetLastError());
    return 250;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  return (int)status;
}

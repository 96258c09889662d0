// Test launcher: starts a program with an exact command line, working
// directory and environment from inside the Windows process tree (Wine sets
// TMP and TEMP from its registry, over what the Unix side passes).
//
//   launcher.exe APP CMDLINE CWD [set NAME VALUE | unset NAME | console |
//                                 stdin FILE | status FILE | codepage N | limited |
//                                 flags N]...
//
// "console" gives the program a console of its own to share with its
// children (started from pipes, Wine gives it none), with the standard
// handles still the launcher's, so that console control events can be sent.
// "codepage" sets the output code page of the console the program shares
// with the launcher, as chcp does.
// "stdin" feeds the bytes of FILE to the program's standard input through a
// Windows pipe: a Unix pipe into Wine reaches PHP as an empty input.
// APP, CMDLINE, CWD and VALUE are hex-encoded bytes, "-" for none; CMDLINE
// may also be "@" and the hex-encoded path of a file holding the line's
// bytes, for lines longer than the launcher's own can be; FILE is
// hex-encoded as well. Exits with the program's exit status, or 250 when it
// cannot be started. "status" also writes the whole 32-bit status, in hex,
// to FILE: Wine hands the Unix side only its low byte. "limited" starts the
// program with the token's linked limited token, as Windows starts a
// standard user's programs: Wine gives every process an administrator's
// elevated token (which never uses a.exe's cache), and keeps the linked one
// beside it. "flags" adds creation flags N (CREATE_NO_WINDOW, DETACHED_PROCESS,
// ...; decimal or 0x hex) to the program's start.
//
//   launcher.exe wide APP CMDLINE CWD [set NAME VALUE | unset NAME | limited]...
//   (CMDLINE may be "@" and the hex-encoded path of a file holding its hex)
//
// The same through CreateProcessW, as a caller that holds its names in
// UTF-16 starts a program: APP, CMDLINE, CWD, NAME and VALUE are hex-encoded
// UTF-16LE ("-" for none), the environment block is UTF-16, so that a
// command line, a directory or TMP can hold names with no ANSI form.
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

// Hex-encoded UTF-16LE, or null for "-".
static WCHAR *unhex_wide(const char *hex) {
  if (strcmp(hex, "-") == 0) return 0;
  size_t n = strlen(hex) / 4;
  WCHAR *out = (WCHAR *)malloc((n + 1) * sizeof(WCHAR));
  for (size_t i = 0; i < n; i++) {
    unsigned lo, hi;
    sscanf(hex + 4 * i, "%2x%2x", &lo, &hi);
    out[i] = (WCHAR)(lo | hi << 8);
  }
  out[n] = 0;
  return out;
}

// The linked limited token of this process's token, as a primary token.
static bool limited_token(HANDLE *out) {
  HANDLE own;
  TOKEN_LINKED_TOKEN linked;
  DWORD size = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own) ||
      !GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size) ||
      !DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, 0, SecurityImpersonation, TokenPrimary,
                        out)) {
    fprintf(stderr, "launcher: no limited token (error %lu)\n", GetLastError());
    return false;
  }
  return true;
}

static int run_wide(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: launcher wide APP CMDLINE CWD [set NAME VALUE | unset NAME]...\n");
    return 251;
  }
  WCHAR *app = unhex_wide(argv[1]);
  // "@" and a file's hex-encoded (ANSI) path: the file holds the line's
  // hex, for a line longer than the launcher's own can carry.
  const char *line_hex = argv[2][0] == '@' ? read_file(unhex(argv[2] + 1)) : argv[2];
  if (!line_hex) return 251;
  WCHAR *cmdline = unhex_wide(line_hex);
  WCHAR *cwd = unhex_wide(argv[3]);
  bool limited = false;
  for (int i = 4; i < argc; i++) {
    if (strcmp(argv[i], "limited") == 0) {
      limited = true;
    } else if (strcmp(argv[i], "set") == 0 && i + 2 < argc) {
      WCHAR *value = unhex_wide(argv[i + 2]);
      SetEnvironmentVariableW(unhex_wide(argv[i + 1]), value ? value : L"");
      i += 2;
    } else if (strcmp(argv[i], "unset") == 0 && i + 1 < argc) {
      SetEnvironmentVariableW(unhex_wide(argv[i + 1]), 0);
      i += 1;
    } else {
      fprintf(stderr, "launcher: bad argument %s\n", argv[i]);
      return 251;
    }
  }
  static WCHAR empty_line[1];  // CreateProcessW may write to the line
  WCHAR *environment = GetEnvironmentStringsW();
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  HANDLE token = 0;
  if (limited && !limited_token(&token)) return 250;
  if (!(token
            ? CreateProcessAsUserW(token, app, cmdline ? cmdline : empty_line, 0, 0, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT, environment, cwd, &startup, &process)
            : CreateProcessW(app, cmdline ? cmdline : empty_line, 0, 0, TRUE,
                             CREATE_UNICODE_ENVIRONMENT, environment, cwd, &startup, &process))) {
    fprintf(stderr, "launcher: cannot start the program (error %lu)\n", GetLastError());
    return 250;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  return (int)status;
}

// A pipe whose read end becomes the child's standard input; the write end
// stays with the launcher alone, so that closing it ends the child's input.
static bool open_feed(STARTUPINFOA *startup, HANDLE *feed) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, 0, TRUE};
  HANDLE child_end;
  if (!CreatePipe(&child_end, feed, &inherit, 0) ||
      !SetHandleInformation(*feed, HANDLE_FLAG_INHERIT, 0)) {
    fprintf(stderr, "launcher: cannot make a pipe (error %lu)\n", GetLastError());
    return false;
  }
  if (!(startup->dwFlags & STARTF_USESTDHANDLES)) {
    startup->dwFlags |= STARTF_USESTDHANDLES;
    startup->hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup->hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  startup->hStdInput = child_end;
  return true;
}

// Writes the file's bytes into the pipe while the child reads, then closes
// both ends on this side; a child that stops reading early ends the feed.
static bool write_feed(HANDLE feed, HANDLE child_end, const char *path) {
  CloseHandle(child_end);
  FILE *f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "launcher: cannot read %s\n", path);
    CloseHandle(feed);
    return false;
  }
  static char buffer[65536];
  size_t n;
  DWORD written = 0;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 &&
         WriteFile(feed, buffer, (DWORD)n, &written, 0) && written == n) {
  }
  fclose(f);
  CloseHandle(feed);
  return true;
}

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "wide") == 0) return run_wide(argc - 1, argv + 1);
  if (argc < 4) {
    fprintf(stderr, "usage: launcher APP CMDLINE CWD [set NAME VALUE | unset NAME]...\n");
    return 251;
  }
  char *app = unhex(argv[1]);
  char *cmdline = argv[2][0] == '@' ? read_file(unhex(argv[2] + 1)) : unhex(argv[2]);
  char *cwd = unhex(argv[3]);
  bool console = false, limited = false;
  DWORD creation_flags = 0;
  char *stdin_path = 0;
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
    } else if (strcmp(argv[i], "limited") == 0) {
      limited = true;
    } else if (strcmp(argv[i], "stdin") == 0 && i + 1 < argc) {
      stdin_path = unhex(argv[i + 1]);
      i += 1;
    } else if (strcmp(argv[i], "status") == 0 && i + 1 < argc) {
      status_file = unhex(argv[i + 1]);
      i += 1;
    } else if (strcmp(argv[i], "flags") == 0 && i + 1 < argc) {
      creation_flags = (DWORD)strtoul(argv[i + 1], 0, 0);
      i += 1;
    } else if (strcmp(argv[i], "codepage") == 0 && i + 1 < argc) {
      if (!SetConsoleOutputCP((UINT)atoi(argv[i + 1]))) {
        fprintf(stderr, "launcher: cannot set code page %s (error %lu)\n", argv[i + 1],
                GetLastError());
        return 250;
      }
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
  HANDLE feed = 0;
  if (stdin_path && !open_feed(&startup, &feed)) return 250;
  PROCESS_INFORMATION process;
  HANDLE token = 0;
  if (limited && !limited_token(&token)) return 250;
  if (!(token ? CreateProcessAsUserA(token, app, cmdline ? cmdline : empty_line, 0, 0, TRUE,
                                     creation_flags, 0, cwd, &startup, &process)
              : CreateProcessA(app, cmdline ? cmdline : empty_line, 0, 0, TRUE, creation_flags, 0,
                               cwd, &startup, &process))) {
    fprintf(stderr, "launcher: cannot start the program (error %lu)\n", GetLastError());
    return 250;
  }
  // The launcher stays out of the events itself. Set after the start, as
  // a child inherits this flag when it is created.
  if (console) SetConsoleCtrlHandler(0, TRUE);
  if (feed && !write_feed(feed, startup.hStdInput, stdin_path)) return 250;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  if (status_file) {
    FILE *f = fopen(status_file, "w");
    if (f) fprintf(f, "%08lx\n", status), fclose(f);
  }
  return (int)status;
}

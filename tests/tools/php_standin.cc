// Stand-in for php.exe in tests: no PHP can run here, so this Windows
// program takes its place and records what it received.
//
//   php.exe -c<config dir> <script> [arguments...]
//
// Environment:
//   VOK_STANDIN_RECORD    file to write the record to; a path ending in '\'
//                         is a directory that gets record-<pid>.txt
//   VOK_STANDIN_SNAPSHOT  directory to copy the application root into
//   VOK_STANDIN_WSNAPSHOT the same, copied through the wide calls on paths
//                         of the \\?\ form, so that names with no ANSI form
//                         and paths past MAX_PATH arrive too
//
// Record lines, every value hex-encoded bytes:
//   cmdline <GetCommandLineA>, arg <argv[i]> per argument as the C runtime
//   split them, cwd <current directory>, config <the -c directory>,
//   ini <bytes of its php.ini> or "ini -" when it cannot be read.
//   (Wine's msvcrt splits the wide line and converts each argument; a
//   Windows C runtime splits the ANSI line, which cmdline holds.)
// The wide view, every value hex-encoded UTF-16LE: wcmdline <GetCommandLineW>,
// warg <argument> per element of CommandLineToArgvW(GetCommandLineW()),
// wcwd <GetCurrentDirectoryW>. PHP 7.1 and later read their arguments so.
//
// The script (index.php) is a list of commands, one per line, paths
// relative to the application root (the script's directory):
//   echo TEXT | eecho TEXT (to standard error) | write PATH TEXT | mkdir PATH | readonly PATH |
//   hold PATH MS (keep PATH open, unshared, for MS ms after we exit) |
//   holdshared PATH MS (the same, sharing read and write but not delete) |
//   junction PATH TARGET | symlink PATH TARGET | sleep MS | exit N |
//   mutex NAME MS (creates and owns the named mutex, prints "held", keeps
//   it MS milliseconds) |
//   ctrlc (sends Ctrl+C to every process of the console, as the keys do,
//   and waits until its own handler has seen it) |
//   describe (prints what it received, for the demo) |
//   wfile WPATH TEXT | wdir WPATH (make a file or a folder through the wide
//   calls, as PHP 7.1 and later do for every name) |
//   wtree WPATH TEXT (the same as wfile, making every folder on the way) |
//   wshort WPATH (prints "short " and GetShortPathNameW of the absolute
//   path WPATH as given, hex-encoded UTF-16LE, or "short -" when there is none) |
//   stall (from then on, a close, logoff or shutdown event keeps its
//   handler busy for good, as an application slow to shut down) |
//   getenv NAME (prints "NAME " and the variable's bytes hex-encoded, or
//   "NAME -" when it is not set)
// WPATH is hex-encoded UTF-16LE, so that any name can be given, also one
// with no ANSI form; relative to the application root as the wide command
// line names it, and used in the \\?\ form, so that it can be long.
// Other lines (such as "<?php") are ignored. A real PHP script can carry
// commands in comments: when any line starts with "# standin: ", only the
// text after that prefix on such lines is run.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
// shellapi.h, winioctl.h need windows.h before them.
#include <shellapi.h>
#include <winioctl.h>

static char app_root[MAX_PATH * 4];

static void put_hex(FILE *f, const char *key, const char *bytes, size_t n) {
  fprintf(f, "%s ", key);
  for (size_t i = 0; i < n; i++) fprintf(f, "%02x", (unsigned char)bytes[i]);
  fputc('\n', f);
}

static char *read_all(const char *path, size_t *n) {
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  size_t cap = 4096, len = 0;
  char *data = (char *)malloc(cap);
  size_t got;
  while ((got = fread(data + len, 1, cap - len, f)) > 0) {
    len += got;
    if (len == cap) data = (char *)realloc(data, cap *= 2);
  }
  fclose(f);
  *n = len;
  return data;
}

// ---------------------------------------------------------------- the wide view

// Longest path the wide calls take, in UTF-16 units with the NUL.
static const size_t wide_path_size = 32768;
static WCHAR wide_root[wide_path_size];  // \\?\ form of the application root

static void put_wide_hex(FILE *f, const char *key, const WCHAR *text, size_t n) {
  put_hex(f, key, (const char *)text, n * sizeof(WCHAR));
}

// Hex-encoded UTF-16LE into out (size units); false when it does not fit.
static bool wide_from_hex(const char *hex, WCHAR *out, size_t size) {
  size_t n = strlen(hex) / 4;
  if (n + 1 > size) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned lo, hi;
    if (sscanf(hex + 4 * i, "%2x%2x", &lo, &hi) != 2) return false;
    out[i] = (WCHAR)(lo | hi << 8);
  }
  out[n] = 0;
  return true;
}

// The \\?\ form of path (relative to the current directory, or absolute),
// which the wide calls take past MAX_PATH and with any name.
static bool long_form(const WCHAR *path, WCHAR *out, size_t size) {
  if (!wcsncmp(path, L"\\\\?\\", 4)) {
    if (wcslen(path) + 1 > size) return false;
    wcscpy(out, path);
    return true;
  }
  static WCHAR full[wide_path_size];
  DWORD n = GetFullPathNameW(path, wide_path_size, full, 0);
  if (n == 0 || n >= wide_path_size) return false;
  bool unc = full[0] == L'\\' && full[1] == L'\\';
  const WCHAR *prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
  const WCHAR *rest = unc ? full + 1 : full;
  if (wcslen(prefix) + wcslen(rest) + 1 > size) return false;
  wcscpy(out, prefix);
  wcscat(out, rest);
  return true;
}

// The application root as the wide command line names the script.
static void find_wide_root() {
  int count = 0;
  LPWSTR *wargv = CommandLineToArgvW(GetCommandLineW(), &count);
  wide_root[0] = 0;
  if (wargv && count > 2) {
    static WCHAR script[wide_path_size];
    wcsncpy(script, wargv[2], wide_path_size - 1);
    script[wide_path_size - 1] = 0;
    WCHAR *slash = wcsrchr(script, L'\\');
    if (slash)
      *slash = 0;
    else
      wcscpy(script, L".");
    if (!long_form(script, wide_root, wide_path_size)) wide_root[0] = 0;
  }
  LocalFree(wargv);
}

// WPATH of a command: absolute as given, else below the application root.
static bool wide_resolve(const char *hex, WCHAR *out, size_t size) {
  static WCHAR rel[wide_path_size];
  if (!wide_from_hex(hex, rel, wide_path_size)) return false;
  bool absolute = (rel[0] && rel[1] == L':') || (rel[0] == L'\\' && rel[1] == L'\\');
  if (absolute) return long_form(rel, out, size);
  if (wcslen(wide_root) + 1 + wcslen(rel) + 1 > size) return false;
  wcscpy(out, wide_root);
  wcscat(out, L"\\");
  wcscat(out, rel);
  return true;
}

static bool wide_write(const WCHAR *path, const char *text) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0, n = (DWORD)strlen(text);
  BOOL ok = WriteFile(h, text, n, &done, 0) && done == n;
  return CloseHandle(h) && ok;
}

// Makes every folder on the way to the file path, then the file.
static bool wide_tree(WCHAR *path, const char *text) {
  // Past "\\?\X:\" (or "\\?\UNC\server\share\"), each separator ends a folder.
  WCHAR *p = path + 4;
  for (WCHAR *sep = wcschr(p + 3, L'\\'); sep; sep = wcschr(sep + 1, L'\\')) {
    *sep = 0;
    BOOL made = CreateDirectoryW(path, 0);
    DWORD error = GetLastError();
    *sep = L'\\';
    if (!made && error != ERROR_ALREADY_EXISTS) return false;
  }
  return wide_write(path, text);
}

static void print_short_form(const WCHAR *path) {
  static WCHAR out[wide_path_size];
  DWORD n = GetShortPathNameW(path, out, wide_path_size);
  printf("short ");
  if (n == 0 || n >= wide_path_size) printf("-");
  for (DWORD i = 0; n < wide_path_size && i < n; i++)
    printf("%02x%02x", out[i] & 0xFF, out[i] >> 8);
  printf("\n");
}

static void write_wide_view(FILE *f) {
  const WCHAR *line = GetCommandLineW();
  put_wide_hex(f, "wcmdline", line, wcslen(line));
  int count = 0;
  LPWSTR *wargv = CommandLineToArgvW(line, &count);
  for (int i = 0; wargv && i < count; i++) put_wide_hex(f, "warg", wargv[i], wcslen(wargv[i]));
  LocalFree(wargv);
  static WCHAR cwd[wide_path_size];
  DWORD n = GetCurrentDirectoryW(wide_path_size, cwd);
  if (n < wide_path_size) put_wide_hex(f, "wcwd", cwd, n);
}

static void wide_copy_tree(WCHAR *from, size_t from_len, WCHAR *to, size_t to_len) {
  CreateDirectoryW(to, 0);
  if (from_len + 3 > wide_path_size) return;
  wcscpy(from + from_len, L"\\*");
  WIN32_FIND_DATAW entry;
  HANDLE h = FindFirstFileW(from, &entry);
  from[from_len] = 0;
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!wcscmp(entry.cFileName, L".") || !wcscmp(entry.cFileName, L"..")) continue;
    size_t n = wcslen(entry.cFileName);
    if (from_len + n + 2 > wide_path_size || to_len + n + 2 > wide_path_size) continue;
    from[from_len] = to[to_len] = L'\\';
    wcscpy(from + from_len + 1, entry.cFileName);
    wcscpy(to + to_len + 1, entry.cFileName);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      wide_copy_tree(from, from_len + 1 + n, to, to_len + 1 + n);
    else
      CopyFileW(from, to, FALSE);
    from[from_len] = to[to_len] = 0;
  } while (FindNextFileW(h, &entry));
  FindClose(h);
}

static void wide_snapshot() {
  static WCHAR target[wide_path_size], from[wide_path_size], to[wide_path_size];
  DWORD n = GetEnvironmentVariableW(L"VOK_STANDIN_WSNAPSHOT", target, wide_path_size);
  if (n == 0 || n >= wide_path_size || !wide_root[0]) return;
  if (!long_form(target, to, wide_path_size)) return;
  wcscpy(from, wide_root);
  wide_copy_tree(from, wcslen(from), to, wcslen(to));
}

// Runs a command of the wide group; false when line is none of them.
static bool run_wide_command(const char *line, const char *arg, const char *rest, bool *ok) {
  static WCHAR path[wide_path_size];
  bool known = !strcmp(line, "wfile") || !strcmp(line, "wdir") || !strcmp(line, "wtree") ||
               !strcmp(line, "wshort");
  if (!known) return false;
  // The short form of a path as a program names it, without the \\?\ prefix.
  *ok = !strcmp(line, "wshort") ? wide_from_hex(arg, path, wide_path_size)
                                : wide_resolve(arg, path, wide_path_size);
  if (!*ok) return true;
  if (!strcmp(line, "wfile"))
    *ok = wide_write(path, rest ? rest : "");
  else if (!strcmp(line, "wdir"))
    *ok = CreateDirectoryW(path, 0) != 0;
  else if (!strcmp(line, "wtree"))
    *ok = wide_tree(path, rest ? rest : "");
  else
    print_short_form(path);
  if (!*ok) {
    fprintf(stderr, "standin: %s ", line);
    for (const WCHAR *p = path; *p; p++) fprintf(stderr, *p < 0x80 ? "%c" : "<%04x>", *p);
    fprintf(stderr, " failed (error %lu)\n", GetLastError());
  }
  return true;
}

static void write_record(const char *target, int argc, char **argv, const char *config) {
  char path[MAX_PATH * 4];
  size_t len = strlen(target);
  if (len && target[len - 1] == '\\')
    snprintf(path, sizeof path, "%srecord-%lu.txt", target, GetCurrentProcessId());
  else
    snprintf(path, sizeof path, "%s", target);
  FILE *f = fopen(path, "wb");
  if (!f) return;
  const char *line = GetCommandLineA();
  put_hex(f, "cmdline", line, strlen(line));
  for (int i = 0; i < argc; i++) put_hex(f, "arg", argv[i], strlen(argv[i]));
  char cwd[MAX_PATH * 4];
  DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
  put_hex(f, "cwd", cwd, n);
  put_hex(f, "config", config, strlen(config));
  char ini[MAX_PATH * 4];
  snprintf(ini, sizeof ini, "%s\\php.ini", config);
  size_t size;
  char *data = read_all(ini, &size);
  if (data)
    put_hex(f, "ini", data, size);
  else
    fprintf(f, "ini -\n");
  free(data);
  write_wide_view(f);
  fclose(f);
}

static void copy_tree(const char *from, const char *to) {
  CreateDirectoryA(to, 0);
  char pattern[MAX_PATH * 4];
  snprintf(pattern, sizeof pattern, "%s\\*", from);
  WIN32_FIND_DATAA entry;
  HANDLE h = FindFirstFileA(pattern, &entry);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!strcmp(entry.cFileName, ".") || !strcmp(entry.cFileName, "..")) continue;
    char a[MAX_PATH * 4], b[MAX_PATH * 4];
    snprintf(a, sizeof a, "%s\\%s", from, entry.cFileName);
    snprintf(b, sizeof b, "%s\\%s", to, entry.cFileName);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      copy_tree(a, b);
    else
      CopyFileA(a, b, FALSE);
  } while (FindNextFileA(h, &entry));
  FindClose(h);
}

static void resolve(const char *rel, char *out, size_t size) {
  if (strchr(rel, ':') || (rel[0] == '\\' && rel[1] == '\\'))
    snprintf(out, size, "%s", rel);
  else
    snprintf(out, size, "%s\\%s", app_root, rel);
}

// Keeps path open, with the given sharing, in a child that outlives us.
static void hold(const char *path, const char *ms, DWORD share) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, 0, TRUE};
  HANDLE file = CreateFileA(path, GENERIC_READ, share, &inherit, OPEN_EXISTING, 0, 0);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "standin: cannot hold %s (error %lu)\n", path, GetLastError());
    exit(97);
  }
  char self[MAX_PATH * 4], line[MAX_PATH * 4];
  GetModuleFileNameA(0, self, sizeof self);
  snprintf(line, sizeof line, "\"%s\" --sleep %s", self, ms);
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(self, line, 0, 0, TRUE, 0, 0, 0, &startup, &process)) exit(98);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(file);
}

struct mount_point_buffer {
  DWORD tag;
  WORD data_length, reserved, substitute_offset, substitute_length, print_offset, print_length;
  WCHAR paths[MAX_PATH * 2];
};

static bool make_junction(const char *link, const char *target) {
  if (!CreateDirectoryA(link, 0)) return false;
  HANDLE h = CreateFileA(link, GENERIC_WRITE, 0, 0, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  char nt[MAX_PATH * 2];
  snprintf(nt, sizeof nt, "\\??\\%s", target);
  mount_point_buffer b;
  ZeroMemory(&b, sizeof b);
  int n = MultiByteToWideChar(CP_ACP, 0, nt, -1, b.paths, MAX_PATH) - 1;
  b.tag = IO_REPARSE_TAG_MOUNT_POINT;
  b.substitute_length = (WORD)(n * 2);
  b.print_offset = (WORD)(n * 2 + 2);
  b.data_length = (WORD)(8 + n * 2 + 2 + 2);
  DWORD done;
  BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &b, 8 + b.data_length, 0, 0, &done, 0);
  CloseHandle(h);
  return ok != 0;
}

static void describe(int argc, char **argv, const char *config) {
  printf("php.exe stand-in: no PHP for Windows here, so this is what a real PHP would get\n");
  printf("  script:        %s\n", argc > 2 ? argv[2] : "");
  printf("  configuration: %s\\php.ini\n", config);
  for (int i = 3; i < argc; i++) printf("  argument %d:    [%s]\n", i - 2, argv[i]);
  char ini[MAX_PATH * 4];
  snprintf(ini, sizeof ini, "%s\\php.ini", config);
  size_t size;
  char *data = read_all(ini, &size);
  if (data) {
    printf("  php.ini as rewritten for this run:\n");
    for (char *line = strtok(data, "\r\n"); line; line = strtok(0, "\r\n"))
      printf("    %s\n", line);
    free(data);
  }
}

static HANDLE ctrl_c_seen;

static BOOL WINAPI note_ctrl_c(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  SetEvent(ctrl_c_seen);
  return TRUE;  // the stand-in goes on, as an application that handles it
}

// Prints "ctrl-c received" once the event has reached this process too.
// (Wine cannot send Ctrl+Break to a whole console: group 0 gives error 6.)
static bool send_ctrl_c() {
  ctrl_c_seen = CreateEventA(0, TRUE, FALSE, 0);
  if (!ctrl_c_seen || !SetConsoleCtrlHandler(note_ctrl_c, TRUE)) return false;
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return false;
  if (WaitForSingleObject(ctrl_c_seen, 10000) != WAIT_OBJECT_0) return false;
  Sleep(500);  // time for a process that does not handle it to be ended by it
  printf("ctrl-c received\n");
  return true;
}

// An application that takes its time over a close: Windows ends it after
// about 5 s, the stub sooner.
static BOOL WINAPI stall_on_close(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  Sleep(INFINITE);
  return TRUE;
}

static const char command_prefix[] = "# standin: ";

static int run_script(const char *script, int argc, char **argv, const char *config) {
  size_t size;
  char *text = read_all(script, &size);
  if (!text) {
    fprintf(stderr, "standin: cannot read %s\n", script);
    return 99;
  }
  text = (char *)realloc(text, size + 1);
  text[size] = '\0';
  int status = 0;
  bool prefixed = strncmp(text, command_prefix, sizeof command_prefix - 1) == 0 ||
                  strstr(text, "\n# standin: ") != 0;
  char *next = 0;
  for (char *line = strtok_r(text, "\n", &next); line; line = strtok_r(0, "\n", &next)) {
    size_t n = strlen(line);
    if (n && line[n - 1] == '\r') line[n - 1] = '\0';
    if (prefixed) {
      if (strncmp(line, command_prefix, sizeof command_prefix - 1) != 0) continue;
      line += sizeof command_prefix - 1;
    }
    char *arg = strchr(line, ' ');
    if (arg) *arg++ = '\0';
    char path[MAX_PATH * 4];
    if (!strcmp(line, "describe")) {
      describe(argc, argv, config);
    } else if (!strcmp(line, "echo")) {
      printf("%s\n", arg ? arg : "");
    } else if (!strcmp(line, "eecho")) {
      fprintf(stderr, "%s\n", arg ? arg : "");
    } else if (!strcmp(line, "exit") && arg) {
      status = atoi(arg);
    } else if (!strcmp(line, "sleep") && arg) {
      Sleep((DWORD)atoi(arg));
    } else if (!strcmp(line, "mutex") && arg) {
      char *ms = strchr(arg, ' ');
      if (ms) *ms++ = '\0';
      if (!CreateMutexA(0, TRUE, arg)) return 96;
      printf("held\n");
      fflush(stdout);
      Sleep(ms ? (DWORD)atoi(ms) : 0);
    } else if (!strcmp(line, "ctrlc")) {
      if (!send_ctrl_c()) {
        fprintf(stderr, "standin: ctrlc failed (error %lu)\n", GetLastError());
        return 96;
      }
    } else if (!strcmp(line, "stall")) {
      SetConsoleCtrlHandler(stall_on_close, TRUE);
    } else if (!strcmp(line, "getenv") && arg) {
      const char *value = getenv(arg);
      if (value) {
        put_hex(stdout, arg, value, strlen(value));
      } else {
        printf("%s -\n", arg);
      }
    } else if (!arg) {
      continue;
    } else {
      char *rest = strchr(arg, ' ');
      if (rest) *rest++ = '\0';
      bool wide_ok = true;
      if (run_wide_command(line, arg, rest, &wide_ok)) {
        if (!wide_ok) return 96;
        continue;
      }
      resolve(arg, path, sizeof path);
      bool ok = true;
      if (!strcmp(line, "write")) {
        FILE *f = fopen(path, "wb");
        ok = f && fputs(rest ? rest : "", f) >= 0 && fclose(f) == 0;
      } else if (!strcmp(line, "mkdir")) {
        ok = CreateDirectoryA(path, 0);
      } else if (!strcmp(line, "readonly")) {
        ok = SetFileAttributesA(path, FILE_ATTRIBUTE_READONLY);
      } else if (!strcmp(line, "hold") && rest) {
        hold(path, rest, 0);
      } else if (!strcmp(line, "holdshared") && rest) {
        hold(path, rest, FILE_SHARE_READ | FILE_SHARE_WRITE);
      } else if (!strcmp(line, "junction") && rest) {
        ok = make_junction(path, rest);
      } else if (!strcmp(line, "symlink") && rest) {
        ok = CreateSymbolicLinkA(path, rest, SYMBOLIC_LINK_FLAG_DIRECTORY);
      }
      if (!ok) {
        fprintf(stderr, "standin: %s %s failed (error %lu)\n", line, path, GetLastError());
        return 96;
      }
    }
  }
  fflush(stdout);
  return status;
}

int main(int argc, char **argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc == 3 && !strcmp(argv[1], "--sleep")) {
    Sleep((DWORD)atoi(argv[2]));
    return 0;
  }
  const char *config = argc > 1 && !strncmp(argv[1], "-c", 2) ? argv[1] + 2 : "";
  const char *script = argc > 2 ? argv[2] : "";
  snprintf(app_root, sizeof app_root, "%s", script);
  char *slash = strrchr(app_root, '\\');
  if (slash) *slash = '\0';
  find_wide_root();
  const char *record = getenv("VOK_STANDIN_RECORD");
  if (record && *record) write_record(record, argc, argv, config);
  const char *snapshot = getenv("VOK_STANDIN_SNAPSHOT");
  if (snapshot && *snapshot) copy_tree(app_root, snapshot);
  wide_snapshot();
  return *script ? run_script(script, argc, argv, config) : 0;
}

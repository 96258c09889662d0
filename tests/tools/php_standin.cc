// Stand-in for php.exe in tests: no PHP can run here, so this Windows
// program takes its place and records what it received.
//
//   php.exe -c<config dir> <script> [arguments...]
//
// Environment:
//   VOK_STANDIN_RECORD    file to write the record to; a path ending in '\'
//                         is a directory that gets record-<pid>.txt
//   VOK_STANDIN_SNAPSHOT  directory to copy the application root into
//
// Record lines, every value hex-encoded bytes:
//   cmdline <GetCommandLineA>, arg <argv[i]> per argument as the C runtime
//   split them, cwd <current directory>, config <the -c directory>,
//   ini <bytes of its php.ini> or "ini -" when it cannot be read.
//
// The script (index.php) is a list of commands, one per line, paths
// relative to the application root (the script's directory):
//   echo TEXT | write PATH TEXT | mkdir PATH | readonly PATH |
//   hold PATH MS (keep PATH open, unshared, for MS ms after we exit) |
//   holdshared PATH MS (the same, sharing read and write but not delete) |
//   junction PATH TARGET | symlink PATH TARGET | sleep MS | exit N |
//   ctrlc (sends Ctrl+C to every process of the console, as the keys do,
//   and waits until its own handler has seen it) |
//   describe (prints what it received, for the demo) |
//   stall (from then on, a close, logoff or shutdown event keeps its
//   handler busy for good, as an application slow to shut down)
// Other lines (such as "<?php") are ignored. A real PHP script can carry
// commands in comments: when any line starts with "# standin: ", only the
// text after that prefix on such lines is run.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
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
  if (data) put_hex(f, "ini", data, size);
  else fprintf(f, "ini -\n");
  free(data);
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
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) copy_tree(a, b);
    else CopyFileA(a, b, FALSE);
  } while (FindNextFileA(h, &entry));
  FindClose(h);
}

static void resolve(const char *rel, char *out, size_t size) {
  if (strchr(rel, ':') || (rel[0] == '\\' && rel[1] == '\\')) snprintf(out, size, "%s", rel);
  else snprintf(out, size, "%s\\%s", app_root, rel);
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
    } else if (!strcmp(line, "exit") && arg) {
      status = atoi(arg);
    } else if (!strcmp(line, "sleep") && arg) {
      Sleep((DWORD)atoi(arg));
    } else if (!strcmp(line, "ctrlc")) {
      if (!send_ctrl_c()) {
        fprintf(stderr, "standin: ctrlc failed (error %lu)\n", GetLastError());
        return 96;
      }
    } else if (!strcmp(line, "stall")) {
      SetConsoleCtrlHandler(stall_on_close, TRUE);
    } else if (!arg) {
      continue;
    } else {
      char *rest = strchr(arg, ' ');
      if (rest) *rest++ = '\0';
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
  const char *record = getenv("VOK_STANDIN_RECORD");
  if (record && *record) write_record(record, argc, argv, config);
  const char *snapshot = getenv("VOK_STANDIN_SNAPSHOT");
  if (snapshot && *snapshot) copy_tree(app_root, snapshot);
  return *script ? run_script(script, argc, argv, config) : 0;
}

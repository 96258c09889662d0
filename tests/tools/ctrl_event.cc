// Sends console control events the way the console host does, and ends or
// watches processes, for the tests of how a run ends. Processes are named
// by the full Windows path of their image (case does not matter).
//
//   ctrl_event.exe send EVENT IMAGE...   EVENT 0 Ctrl+C, 1 Ctrl+Break,
//       2 close, 5 logoff, 6 shutdown. Starts a thread at
//       kernelbase!CtrlRoutine in each process with the event as its
//       parameter, as the console host does. For 2 and 6 it then ends each
//       process as soon as its thread returns, or after 5 s (a close) or
//       20 s (a shutdown, as a service is given), as Windows does. A logoff
//       ends no one: a handler that returns TRUE keeps the process, the
//       default handling ends it itself. Prints "IMAGE returned MS" or
//       "IMAGE timeout" per process.
//   ctrl_event.exe after IMAGE send ...  the same, 200 ms after a running
//       process of IMAGE has ended (waits up to 60 s for it to appear).
//   ctrl_event.exe when FILE send ...    the same, as soon as FILE exists and
//       holds a byte (waits up to 60 s). Started before the program it
//       watches, so that no process start stands between the moment and
//       the event; prints "waiting" when it watches.
//   ctrl_event.exe kill IMAGE            TerminateProcess, status 1.
//   ctrl_event.exe wait IMAGE MS         until a process of IMAGE runs.
//   ctrl_event.exe gone IMAGE MS         until no process of IMAGE runs.
//   ctrl_event.exe storm APP DIR SEED COUNT MAX_MS
//       Kills APP at many moments of its start. For run i of COUNT: makes
//       DIR\i, starts APP with TMP and TEMP set to it (standard handles on
//       NUL), lets it run for a delay drawn from SEED, evenly below MAX_MS
//       milliseconds, and ends it with TerminateProcess; prints
//       "run I DELAY_US". Then, for up to 3 s, waits until no process whose
//       image lies below DIR runs any more, and prints "alive IMAGE" for
//       each one that still does (suspended or not) and ends it.
//   ctrl_event.exe time APP DIR MARK     starts APP the same way with TMP
//       set to DIR, prints the milliseconds until the file DIR\MARK exists
//       (up to 60 s), and ends APP: how long a start takes here now.
// Exit status 0 when done, 1 when a wait ran out, 2 on bad use, 3 when a
// process was not found or a thread or a program could not be started. Arguments are
// read in UTF-16, so that any name arrives whole; output is UTF-8.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
// shellapi.h, tlhelp32.h need windows.h before them.
#include <shellapi.h>
#include <tlhelp32.h>

// What Windows gives a handler before it ends the process.
static DWORD kill_after_ms(DWORD event) { return event == CTRL_SHUTDOWN_EVENT ? 20000 : 5000; }

static void print_image(const WCHAR *image, const char *what, DWORD ms = 0) {
  char name[MAX_PATH * 4 * 3];
  if (!WideCharToMultiByte(CP_UTF8, 0, image, -1, name, sizeof name, 0, 0)) name[0] = '\0';
  if (strcmp(what, "returned") == 0)
    printf("%s returned %lu\n", name, ms);
  else if (strcmp(what, "alive") == 0)
    printf("alive %s\n", name);
  else
    printf("%s %s\n", name, what);
}

static bool below(const WCHAR *image, const WCHAR *dir) {
  size_t n = wcslen(dir);
  return _wcsnicmp(image, dir, n) == 0 && image[n] == L'\\';
}

// Calls visit(id, process, image, status) for every process in a snapshot,
// until it returns false: process is 0 where it could not be opened with
// access, image then the snapshot's bare name. False without a snapshot.
template <typename Visit>
static bool each_process(DWORD access, Visit visit) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  bool more_wanted = true;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && more_wanted;
       more = Process32NextW(snapshot, &entry)) {
    HANDLE process = OpenProcess(access, FALSE, entry.th32ProcessID);
    WCHAR name[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4, status = STILL_ACTIVE;
    if (process) GetExitCodeProcess(process, &status);
    if (!process || !QueryFullProcessImageNameW(process, 0, name, &size))
      lstrcpynW(name, entry.szExeFile, MAX_PATH * 4);
    more_wanted = visit(entry.th32ProcessID, process, name, status);
    if (process) CloseHandle(process);
  }
  CloseHandle(snapshot);
  return true;
}

// The id of a running process whose image is wanted, or 0. With in_dir,
// every one whose image lies below the folder wanted counts (*count of
// them); with end_them each is printed as "alive IMAGE" and ended.
static DWORD find_process(const WCHAR *wanted, bool in_dir = false, int *count = 0,
                          bool end_them = false) {
  DWORD found = 0;
  if (count) *count = 0;
  each_process(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
               [&](DWORD id, HANDLE process, const WCHAR *image, DWORD status) {
                 if (process && status == STILL_ACTIVE &&
                     (in_dir ? below(image, wanted) : lstrcmpiW(image, wanted) == 0)) {
                   if (!found) found = id;
                   if (count) ++*count;
                   if (end_them) {
                     print_image(image, "alive");
                     TerminateProcess(process, 1);
                   }
                 }
                 return in_dir || !found;
               });
  return found;
}

// For a process that was not found: what runs instead, on stderr, so that
// a failed test tells whether its program ended or is named otherwise.
static void list_processes() {
  bool listed = each_process(PROCESS_QUERY_LIMITED_INFORMATION,
                             [](DWORD id, HANDLE process, const WCHAR *image, DWORD status) {
                               if (process)
                                 fprintf(stderr, "  %lu %ls status %lu\n", id, image, status);
                               else
                                 fprintf(stderr, "  %lu %ls: not opened\n", id, image);
                               return true;
                             });
  if (!listed) fprintf(stderr, "  no snapshot (error %lu)\n", GetLastError());
}

static DWORD wait_for_process(const WCHAR *image, DWORD ms) {
  DWORD start = GetTickCount();
  for (;;) {
    DWORD id = find_process(image);
    if (id || GetTickCount() - start >= ms) return id;
    Sleep(10);
  }
}

static int send_event(DWORD event, int count, WCHAR **images) {
  HMODULE kernelbase = GetModuleHandleA("kernelbase.dll");
  if (!kernelbase) kernelbase = LoadLibraryA("kernelbase.dll");
  FARPROC routine = kernelbase ? GetProcAddress(kernelbase, "CtrlRoutine") : 0;
  if (!routine) {
    fprintf(stderr, "ctrl_event: no kernelbase!CtrlRoutine\n");
    return 3;
  }
  HANDLE processes[MAXIMUM_WAIT_OBJECTS], threads[MAXIMUM_WAIT_OBJECTS];
  if (count > MAXIMUM_WAIT_OBJECTS) return 2;
  // Found first and sent together, as the console host sends to every
  // process attached to it.
  for (int i = 0; i < count; i++) {
    DWORD id = find_process(images[i]);
    processes[i] = id ? OpenProcess(PROCESS_ALL_ACCESS, FALSE, id) : 0;
    if (!processes[i]) {
      fprintf(stderr, "ctrl_event: no process %ls; running:\n", images[i]);
      list_processes();
      return 3;
    }
  }
  DWORD start = GetTickCount();
  for (int i = 0; i < count; i++) {
    threads[i] = CreateRemoteThread(processes[i], 0, 0, (LPTHREAD_START_ROUTINE)(void *)routine,
                                    (void *)(ULONG_PTR)event, 0, 0);
    if (!threads[i]) {
      fprintf(stderr, "ctrl_event: no thread in %ls (error %lu)\n", images[i], GetLastError());
      return 3;
    }
  }
  bool ends = event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT;
  for (int left = count; left > 0;) {
    DWORD elapsed = GetTickCount() - start;
    DWORD limit = kill_after_ms(event);
    DWORD budget = ends ? (elapsed < limit ? limit - elapsed : 0) : 30000;
    // A thread returns (also when its process ends meanwhile).
    HANDLE waits[MAXIMUM_WAIT_OBJECTS];
    int index[MAXIMUM_WAIT_OBJECTS];
    int n = 0;
    for (int i = 0; i < count; i++)
      if (threads[i]) waits[n] = threads[i], index[n++] = i;
    DWORD r = WaitForMultipleObjects(n, waits, FALSE, budget);
    if (r == WAIT_TIMEOUT) {
      for (int i = 0; i < count; i++)
        if (threads[i]) {
          print_image(images[i], "timeout");
          if (ends) TerminateProcess(processes[i], 0xC000013A);
          threads[i] = 0;
          left--;
        }
      break;
    }
    int i = index[r - WAIT_OBJECT_0];
    print_image(images[i], "returned", GetTickCount() - start);
    if (ends) TerminateProcess(processes[i], 0xC000013A);
    CloseHandle(threads[i]);
    threads[i] = 0;
    left--;
  }
  fflush(stdout);
  return 0;
}

static unsigned long long next_random(unsigned long long *state) {
  // xorshift64*: the same delays for the same seed on every machine.
  *state ^= *state >> 12;
  *state ^= *state << 25;
  *state ^= *state >> 27;
  return *state * 2685821657736338717ULL;
}

// Starts app with TMP and TEMP set to tmp and its standard handles on nul.
static bool start(const WCHAR *app, const WCHAR *tmp, HANDLE nul, PROCESS_INFORMATION *process) {
  static WCHAR line[MAX_PATH * 4];
  SetEnvironmentVariableW(L"TMP", tmp);
  SetEnvironmentVariableW(L"TEMP", tmp);
  _snwprintf(line, MAX_PATH * 4, L"\"%ls\"", app);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
  if (CreateProcessW(app, line, 0, 0, TRUE, 0, 0, 0, &startup, process)) return true;
  fprintf(stderr, "ctrl_event: cannot start the program (error %lu)\n", GetLastError());
  return false;
}

static void end(PROCESS_INFORMATION *process) {
  TerminateProcess(process->hProcess, 1);
  WaitForSingleObject(process->hProcess, 10000);
  CloseHandle(process->hThread);
  CloseHandle(process->hProcess);
}

static long long microseconds_since(const LARGE_INTEGER &start) {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return (now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;
}

static int time_start(const WCHAR *app, const WCHAR *dir, const WCHAR *mark, HANDLE nul) {
  static WCHAR marked[MAX_PATH * 4];
  _snwprintf(marked, MAX_PATH * 4, L"%ls\\%ls", dir, mark);
  PROCESS_INFORMATION process;
  LARGE_INTEGER begin;
  QueryPerformanceCounter(&begin);
  if (!start(app, dir, nul, &process)) return 3;
  while (GetFileAttributesW(marked) == INVALID_FILE_ATTRIBUTES &&
         microseconds_since(begin) < 60000000)
    Sleep(1);
  long long ms = microseconds_since(begin) / 1000;
  end(&process);
  if (GetFileAttributesW(marked) == INVALID_FILE_ATTRIBUTES) return 1;
  printf("%lld\n", ms);
  return 0;
}

static int storm(const WCHAR *app, const WCHAR *dir, unsigned long long seed, int count,
                 long long max_ms, HANDLE nul) {
  unsigned long long state = seed * 2 + 1;
  long long max_us = max_ms * 1000;
  static WCHAR tmp[MAX_PATH * 4];
  for (int i = 0; i < count; i++) {
    long long delay_us = (long long)(next_random(&state) % (unsigned long long)max_us);
    _snwprintf(tmp, MAX_PATH * 4, L"%ls\\%d", dir, i);
    CreateDirectoryW(tmp, 0);
    PROCESS_INFORMATION process;
    LARGE_INTEGER begin;
    QueryPerformanceCounter(&begin);
    if (!start(app, tmp, nul, &process)) return 3;
    // Sleep most of the delay, then spin, so that the moment is exact.
    for (long long spent; (spent = microseconds_since(begin)) < delay_us;)
      if (delay_us - spent > 2000) Sleep(1);
    end(&process);
    printf("run %d %lld\n", i, delay_us);
  }
  // A job ends its processes as its last handle closes, a moment after the
  // killed process is gone.
  DWORD begin = GetTickCount();
  int left = 0;
  while (find_process(dir, true, &left) && GetTickCount() - begin < 3000) Sleep(20);
  find_process(dir, true, &left, /*end_them=*/true);
  fflush(stdout);
  return 0;
}

// Until the file at path exists and is not empty, polled every millisecond.
bool wait_for_content(const WCHAR *path, DWORD ms) {
  DWORD start = GetTickCount();
  WIN32_FILE_ATTRIBUTE_DATA data;
  while (!GetFileAttributesExW(path, GetFileExInfoStandard, &data) ||
         (data.nFileSizeLow == 0 && data.nFileSizeHigh == 0)) {
    if (GetTickCount() - start >= ms) return false;
    Sleep(1);
  }
  return true;
}

int main() {
  int argc;
  WCHAR **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 2;
  if (argc >= 4 && !wcscmp(argv[1], L"after")) {
    DWORD id = wait_for_process(argv[2], 60000);
    HANDLE process = id ? OpenProcess(SYNCHRONIZE, FALSE, id) : 0;
    if (!process) return 3;
    WaitForSingleObject(process, INFINITE);
    // Time for its parent to see it end too: an event that comes sooner
    // still finds the interpreter running there.
    Sleep(200);
    argc -= 2;
    argv += 2;
  } else if (argc >= 4 && !wcscmp(argv[1], L"when")) {
    // The caller starts what it watches once this is out.
    printf("waiting\n");
    fflush(stdout);
    if (!wait_for_content(argv[2], 60000)) return 1;
    argc -= 2;
    argv += 2;
  }
  if (argc >= 4 && !wcscmp(argv[1], L"send")) return send_event(_wtoi(argv[2]), argc - 3, argv + 3);
  if (argc == 3 && !wcscmp(argv[1], L"kill")) {
    DWORD id = find_process(argv[2]);
    HANDLE process = id ? OpenProcess(PROCESS_TERMINATE, FALSE, id) : 0;
    if (!process || !TerminateProcess(process, 1)) {
      fprintf(stderr, "ctrl_event: no process %ls to end; running:\n", argv[2]);
      list_processes();
      return 3;
    }
    WaitForSingleObject(process, 5000);
    return 0;
  }
  if (argc == 4 && !wcscmp(argv[1], L"wait"))
    return wait_for_process(argv[2], _wtoi(argv[3])) ? 0 : 1;
  if (argc == 4 && !wcscmp(argv[1], L"gone")) {
    DWORD start = GetTickCount();
    while (find_process(argv[2]))
      if (GetTickCount() - start >= (DWORD)_wtoi(argv[3]))
        return 1;
      else
        Sleep(10);
    return 0;
  }
  if (argc == 7 || (argc == 5 && !wcscmp(argv[1], L"time"))) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, 0, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, 0);
    if (argc == 5) return time_start(argv[2], argv[3], argv[4], nul);
    if (!wcscmp(argv[1], L"storm"))
      return storm(argv[2], argv[3], _wtoi64(argv[4]), _wtoi(argv[5]), _wtoi(argv[6]), nul);
  }
  fprintf(stderr,
          "usage: ctrl_event [after IMAGE | when FILE] send EVENT IMAGE... | kill IMAGE |"
          " wait IMAGE MS | gone IMAGE MS | storm APP DIR SEED COUNT MAX_MS |"
          " time APP DIR MARK\n");
  return 2;
}

// Ends the user's session for one process, as Windows does for a GUI
// program: finds the hidden window of class VokSessionWindow that a process
// of IMAGE (its full Windows path, case not mattering) owns, sends it
// WM_QUERYENDSESSION and then WM_ENDSESSION (TRUE, ENDSESSION_LOGOFF).
//
//   end_session.exe IMAGE MS   waits up to MS ms for the window
//   end_session.exe timeout    prints SPI_GETWAITTOKILLTIMEOUT, "-" when unanswered
//
// Prints "query N" (the answer to WM_QUERYENDSESSION) and "ended MS" (how
// long WM_ENDSESSION was handled, or until the process was gone). Exit
// status 0 when done, 1 when no window came, 2 on bad use. Arguments are
// read in UTF-16.
#include <stdio.h>
#include <wchar.h>
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

static const WCHAR *wanted_image;
static HWND found;

static BOOL CALLBACK look_at(HWND window, LPARAM) {
  WCHAR name[64];
  if (!GetClassNameW(window, name, 64) || wcscmp(name, L"VokSessionWindow") != 0) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return TRUE;
  WCHAR image[MAX_PATH * 4];
  DWORD n = MAX_PATH * 4;
  bool same =
      QueryFullProcessImageNameW(process, 0, image, &n) && _wcsicmp(image, wanted_image) == 0;
  CloseHandle(process);
  if (!same) return TRUE;
  found = window;
  return FALSE;
}

int main() {
  int argc;
  WCHAR **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc == 2 && wcscmp(argv[1], L"timeout") == 0) {
    UINT ms = 0;
    if (SystemParametersInfoW(SPI_GETWAITTOKILLTIMEOUT, 0, &ms, 0))
      printf("%u\n", ms);
    else
      printf("-\n");
    return 0;
  }
  if (argc != 3) return 2;
  wanted_image = argv[1];
  DWORD limit = (DWORD)_wtoi(argv[2]), start = GetTickCount();
  while (!found && GetTickCount() - start < limit) {
    EnumWindows(look_at, 0);
    if (!found) Sleep(50);
  }
  if (!found) return 1;
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(found, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &answer);
  printf("query %lu\n", (unsigned long)answer);
  fflush(stdout);
  DWORD sent = GetTickCount();
  SendMessageTimeoutW(found, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &answer);
  printf("ended %lu\n", GetTickCount() - sent);
  return 0;
}

// Plays the part of Windows and of the user for a windowed a.exe. Processes
// are named by the full Windows path of their image (case not mattering).
//
//   end_session.exe end IMAGE MS   finds the hidden window of class
//       VokSessionWindow that a process of IMAGE owns (waiting up to MS ms
//       for it), sends it WM_QUERYENDSESSION and then WM_ENDSESSION (TRUE,
//       ENDSESSION_LOGOFF), as a logoff does. Prints "query N" (the answer)
//       and "ended MS" (how long WM_ENDSESSION took to be answered, or until
//       the process was gone).
//   end_session.exe box IMAGE MS   finds the message box (class #32770) of a
//       process of IMAGE, prints "title HEX" and "text HEX" (UTF-8,
//       hex-encoded) and presses its OK button, as the user does.
//   end_session.exe timeout        prints SPI_GETWAITTOKILLTIMEOUT, or "-"
//       when the system does not answer it.
// Exit status 0 when done, 1 when no window came, 2 on bad use. Arguments are
// read in UTF-16.
#include <stdio.h>
#include <wchar.h>
#include <windows.h>
// shellapi.h needs windows.h before it.
#include <shellapi.h>

static const WCHAR *wanted_image, *wanted_class;
static HWND found;

static BOOL CALLBACK look_at(HWND window, LPARAM) {
  WCHAR name[64];
  if (!GetClassNameW(window, name, 64) || wcscmp(name, wanted_class) != 0) return TRUE;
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

static bool find_window(const WCHAR *image, const WCHAR *window_class, DWORD limit) {
  wanted_image = image;
  wanted_class = window_class;
  DWORD start = GetTickCount();
  while (!found && GetTickCount() - start < limit) {
    EnumWindows(look_at, 0);
    if (!found) Sleep(50);
  }
  return found != 0;
}

static void print_hex(const char *key, const WCHAR *text) {
  static char utf8[65536];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, 0, 0);
  printf("%s ", key);
  for (int i = 0; i + 1 < n; i++) printf("%02x", (unsigned char)utf8[i]);
  printf("\n");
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
  if (argc != 4) return 2;
  DWORD limit = (DWORD)_wtoi(argv[3]);
  if (wcscmp(argv[1], L"box") == 0) {
    if (!find_window(argv[2], L"#32770", limit)) return 1;
    static WCHAR text[32768];
    GetWindowTextW(found, text, 32768);
    print_hex("title", text);
    // A message box's text is its static control of ID 0xFFFF.
    GetDlgItemTextW(found, 0xFFFF, text, 32768);
    print_hex("text", text);
    fflush(stdout);
    PostMessageW(found, WM_COMMAND, IDOK, 0);
    return 0;
  }
  if (wcscmp(argv[1], L"end") != 0) return 2;
  if (!find_window(argv[2], L"VokSessionWindow", limit)) return 1;
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(found, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &answer);
  printf("query %lu\n", (unsigned long)answer);
  fflush(stdout);
  DWORD sent = GetTickCount();
  SendMessageTimeoutW(found, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &answer);
  printf("ended %lu\n", GetTickCount() - sent);
  return 0;
}

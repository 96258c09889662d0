#include "stub/console_wait.h"

#include <windows.h>

#include "common/console.h"
#include "common/messages.h"
#include "common/run_control.h"
#include "stub/outcome_message.h"
#include "stub/own_settings.h"

namespace {

// Keys that are only held with others, or that switch away (Alt+Tab): not
// an answer.
bool is_modifier(WORD key) {
  return (key >= VK_SHIFT && key <= VK_MENU) || key == VK_LWIN || key == VK_RWIN;
}

// Windows calls the handler installed last first: this one, then the run's
// own, which handles the event as after any run (a close ends the process).
// The flag is set here, before the read it wakes looks at it.
BOOL WINAPI wake_the_wait(DWORD) {
  InterlockedExchange(&run_stop_flag, 1);
  INPUT_RECORD wake = {};
  wake.EventType = FOCUS_EVENT;
  DWORD written;
  WriteConsoleInputW(GetStdHandle(STD_INPUT_HANDLE), &wake, 1, &written);
  return FALSE;
}

bool is_console_output(DWORD stream) {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  return GetConsoleScreenBufferInfo(GetStdHandle(stream), &screen) != 0;
}

bool on_wine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != 0; }

// The window's visibility and the window station's, from user32. A console
// program that loads it gets no logoff or shutdown events any more: asked
// only here, after the run, which needs none by now. user32.dll is a known
// DLL: it loads from the system directory alone.
void ask_user32(HWND window, wait_place *place) {
  typedef BOOL(WINAPI * is_window_visible_t)(HWND);
  typedef HWINSTA(WINAPI * get_station_t)();
  typedef BOOL(WINAPI * get_information_t)(HANDLE, int, void *, DWORD, DWORD *);
  typedef void (*any_function)();
  place->window = window_hidden;
  place->visible_station = false;
  HMODULE user32 = LoadLibraryA("user32.dll");
  if (!user32) return;
  is_window_visible_t is_visible =
      (is_window_visible_t)(any_function)GetProcAddress(user32, "IsWindowVisible");
  get_station_t get_station =
      (get_station_t)(any_function)GetProcAddress(user32, "GetProcessWindowStation");
  get_information_t get_information =
      (get_information_t)(any_function)GetProcAddress(user32, "GetUserObjectInformationW");
  if (is_visible && is_visible(window)) place->window = window_shown;
  USEROBJECTFLAGS flags = {};
  DWORD size;
  HWINSTA station = get_station ? get_station() : 0;
  place->visible_station = station && get_information &&
                           get_information(station, UOI_FLAGS, &flags, sizeof flags, &size) &&
                           (flags.dwFlags & WSF_VISIBLE);
}

// Where this a.exe runs, as far as it takes to decide.
void find_place(bool asked, wait_place *place) {
  DWORD mode, processes[2];
  place->asked = asked;
  place->input_on_console = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  place->output_on_console =
      is_console_output(STD_OUTPUT_HANDLE) && (!own_quiet() || is_console_output(STD_ERROR_HANDLE));
  // One process on it: a.exe itself (while PHP ran it was two; from cmd
  // there are more). Without a console (DETACHED_PROCESS) none.
  place->console_processes = GetConsoleProcessList(processes, 2);
  HWND window = GetConsoleWindow();
  place->window = window ? window_shown : window_none;
  place->session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &place->session);
  place->visible_station = true;
  place->wine = on_wine();
  // user32 only where everything else says yes.
  if (someone_can_answer(place)) ask_user32(window, place);
}

}  // namespace

bool someone_can_answer(const wait_place *place) {
  // A console started with CREATE_NO_WINDOW has no window; one started
  // hidden (SW_HIDE) one nobody sees. Wine differs: its console on a Unix
  // terminal keeps a window it never shows, the terminal being what the
  // user sees and types into.
  bool seen = place->window == window_shown || (place->window == window_hidden && place->wine);
  return place->asked && place->input_on_console && place->output_on_console &&
         place->console_processes == 1 && seen && place->session != 0 && place->visible_station;
}

void wait_on_own_console(bool failed) {
  // A mode this stub does not know (from a newer pkvok) is never.
  const pack_settings *settings = own_settings();
  unsigned char wait = settings ? settings->wait : (unsigned char)wait_never;
  bool asked = wait == wait_always || (wait == wait_error && failed);
  if (!asked) return;
  wait_place place;
  find_place(asked, &place);
  if (!someone_can_answer(&place)) return;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  CONSOLE_SCREEN_BUFFER_INFO screen;
  GetConsoleMode(in, &mode);
  // On a line of its own, also after output that did not end one.
  DWORD stream = own_quiet() ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  if (GetConsoleScreenBufferInfo(GetStdHandle(stream), &screen) && screen.dwCursorPosition.X != 0)
    console_print("\n");
  console_print(own_language() == messages_en ? MSG_WAIT_FOR_KEY_EN : MSG_WAIT_FOR_KEY);
  console_flush();
  // Keys typed while the application ran are not the answer. (Wine's console
  // takes keys from its terminal only while a read waits: there they are
  // still to come.) Ctrl+C is read as a key; a stop (Ctrl+Break, a Ctrl+C a
  // program sent, the window closed) wakes the read.
  FlushConsoleInputBuffer(in);
  SetConsoleMode(in, mode & ~(DWORD)ENABLE_PROCESSED_INPUT);
  // No handler of the run's waits any more: adding one cannot block.
  SetConsoleCtrlHandler(wake_the_wait, TRUE);
  INPUT_RECORD event;
  DWORD got;
  while (!run_stopped() && ReadConsoleInputW(in, &event, 1, &got)) {
    const KEY_EVENT_RECORD &key = event.Event.KeyEvent;
    if (got == 1 && event.EventType == KEY_EVENT && key.bKeyDown &&
        !is_modifier(key.wVirtualKeyCode))
      break;
  }
  SetConsoleMode(in, mode);
}

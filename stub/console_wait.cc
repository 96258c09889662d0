#include "stub/console_wait.h"

#include <windows.h>

#include "common/console.h"
#include "common/messages.h"
#include "common/run_control.h"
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

}  // namespace

void wait_on_own_console(bool failed) {
  // A mode this stub does not know (from a newer pkvok) is never.
  const pack_settings *settings = own_settings();
  unsigned char wait = settings ? settings->wait : (unsigned char)wait_never;
  if (!(wait == wait_always || (wait == wait_error && failed))) return;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode, processes[2];
  CONSOLE_SCREEN_BUFFER_INFO screen;
  // Input and output on the console, and one process on it: a.exe itself
  // (while PHP ran it was two; from cmd there are more).
  if (!GetConsoleMode(in, &mode) ||
      !GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &screen) ||
      GetConsoleProcessList(processes, 2) != 1)
    return;
  // On a line of its own, also after output that did not end one.
  if (screen.dwCursorPosition.X != 0) console_print("\n");
  console_print(MSG_WAIT_FOR_KEY);
  console_flush();
  // Keys typed while the application ran are not the answer. (Wine's console
  // takes keys from its terminal only while a read waits: there they are
  // still to come.) Ctrl+C is read as a key; a stop (Ctrl+Break, a Ctrl+C a
  // program sent, the window closed) wakes the read.
  FlushConsoleInputBuffer(in);
  SetConsoleMode(in, mode & ~ENABLE_PROCESSED_INPUT);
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

#ifndef VOK_STUB_CONSOLE_WAIT_H
#define VOK_STUB_CONSOLE_WAIT_H

// Started from Explorer, a.exe gets a console of its own that closes the
// moment a.exe ends, taking the last message with it. When pkvok --wait
// asked for it (always, or on error when failed is true), and only on such
// a console, with input and output on it and no other process attached,
// says so in one line and waits for a key. From cmd, PowerShell, a script or
// another program the console is shared or the handles are redirected:
// then it returns at once. So it does where nobody can press a key: a
// console without a window or with a hidden one, session 0 (services, tasks
// run whether the user is logged on or not), a window station that is not
// interactive.
void wait_on_own_console(bool failed);

// The console's window, as GetConsoleWindow and IsWindowVisible see it.
enum console_window { window_none, window_hidden, window_shown };

// What the decision to wait rests on.
struct wait_place {
  bool asked;                       // --wait always, or error and the run failed
  bool input_on_console;            // standard input is the console's
  bool output_on_console;           // every stream the prompt and output use
  unsigned long console_processes;  // processes attached to the console, a.exe among them
  console_window window;
  unsigned long session;  // the process's session: 0 is the services'
  bool visible_station;   // the window station is interactive (WSF_VISIBLE)
  bool wine;              // running on Wine (see wait_on_own_console)
};

// True when a.exe at place should wait for a key: someone asked for it and
// someone can press one.
bool someone_can_answer(const wait_place *place);

#endif

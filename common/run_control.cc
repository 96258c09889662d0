#include "common/run_control.h"

#include <wchar.h>

volatile LONG run_stop_flag = 0;

namespace {

enum run_phase { phase_preparing, phase_interpreter, phase_after };

// Guards the phase and the interpreter's handles between the main thread
// and the handler, which Windows runs in a thread of its own.
CRITICAL_SECTION state_lock;
run_phase phase = phase_preparing;
HANDLE interpreter_process = 0;
// Set once the interpreter's first thread was resumed: before, nothing of
// the application runs that could get a Ctrl+C, so it stops the run.
bool interpreter_resumed = false;
HANDLE interpreter_gone = 0;  // set when the interpreter has ended
HANDLE work_done = 0;         // set when what was made is removed

// How long Windows lets a handler run before it ends the process, less
// what the removal needs: the rest the interpreter gets to end by itself.
// A close gives 5 s (the console's hung-application timeout). A shutdown
// reaches only services and the processes they run (programs of a session
// are ended without it) and gives them WaitToKillServiceTimeout, the value
// of HKLM\SYSTEM\CurrentControlSet\Control that the system parameter
// SPI_GETWAITTOKILLSERVICETIMEOUT reads: 20 s unless set otherwise (the
// timeouts are listed in the Windows console's doc/ConsoleCtrlEvent.md).
const DWORD close_timeout_ms = 5000;
const DWORD default_service_timeout_ms = 20000;
const DWORD removal_reserve_ms = 2000;

DWORD shutdown_timeout_ms() {
  WCHAR text[16];
  DWORD size = sizeof text - sizeof(WCHAR), type = 0;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS)
    return default_service_timeout_ms;
  LONG read = RegQueryValueExW(key, L"WaitToKillServiceTimeout", 0, &type, (BYTE *)text, &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return default_service_timeout_ms;
  text[size / sizeof(WCHAR)] = L'\0';
  WCHAR *end;
  unsigned long ms = wcstoul(text, &end, 10);
  return end != text && *end == L'\0' ? (DWORD)ms : default_service_timeout_ms;
}

DWORD interpreter_grace_ms(DWORD event) {
  DWORD timeout = event == CTRL_SHUTDOWN_EVENT ? shutdown_timeout_ms() : close_timeout_ms;
  return timeout > removal_reserve_ms ? timeout - removal_reserve_ms : 0;
}

bool ends_process(DWORD event) { return event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT; }

// Runs in the thread Windows starts for the event. It only sets the flag,
// ends an interpreter that outstays its time, and waits: the main thread
// removes, so that nothing is removed twice or while still being written.
BOOL WINAPI on_control_event(DWORD event) {
  // A logoff reaches only services and what they run, and says nothing of
  // whose session ends: no reason to stop. Handled, so that the default
  // handling does not end us; the interpreter got it too and decides, and
  // when it ends, the run ends as always.
  if (event == CTRL_LOGOFF_EVENT) return TRUE;
  bool closing = ends_process(event);
  if (!closing && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  EnterCriticalSection(&state_lock);
  bool interpreter_runs = phase == phase_interpreter;
  // While the interpreter runs, Ctrl+C and Ctrl+Break are the
  // application's: it got them too and decides whether the run ends.
  if (closing || !interpreter_runs || !interpreter_resumed) InterlockedExchange(&run_stop_flag, 1);
  LeaveCriticalSection(&state_lock);
  if (!closing) return TRUE;

  // The interpreter got the same event and usually ends at once.
  if (interpreter_runs &&
      WaitForSingleObject(interpreter_gone, interpreter_grace_ms(event)) != WAIT_OBJECT_0) {
    EnterCriticalSection(&state_lock);
    // The process, not its job: this process is in that job as well.
    if (phase == phase_interpreter && interpreter_process)
      TerminateProcess(interpreter_process, control_c_exit_status);
    LeaveCriticalSection(&state_lock);
  }
  // Windows ends the process when this returns: not before the removal.
  WaitForSingleObject(work_done, INFINITE);
  return TRUE;
}

}  // namespace

void run_control_start() {
  InitializeCriticalSection(&state_lock);
  interpreter_gone = CreateEventW(0, TRUE, FALSE, 0);
  work_done = CreateEventW(0, TRUE, FALSE, 0);
  // Installed once and never removed: the handlers may be called under the
  // lock that SetConsoleCtrlHandler takes too (Wine does so), and a main
  // thread that changed handlers while one waits here would wait for ever. A
  // handler routine, unlike SetConsoleCtrlHandler(NULL, TRUE), is not passed
  // on to the interpreter, so the application still gets its Ctrl+C.
  SetConsoleCtrlHandler(on_control_event, TRUE);
}

bool run_control_enter_interpreter() {
  EnterCriticalSection(&state_lock);
  bool go = !run_stopped();
  if (go) phase = phase_interpreter;
  LeaveCriticalSection(&state_lock);
  return go;
}

void run_control_interpreter_started(HANDLE process) {
  EnterCriticalSection(&state_lock);
  interpreter_process = process;
  LeaveCriticalSection(&state_lock);
}

bool run_control_resume_interpreter(HANDLE thread) {
  EnterCriticalSection(&state_lock);
  // Checked and resumed under the lock: a Ctrl+C comes either before, and
  // the interpreter never runs, or after, and it is the application's.
  bool go = !run_stopped() && ResumeThread(thread) != (DWORD)-1;
  interpreter_resumed = go;
  LeaveCriticalSection(&state_lock);
  return go;
}

void run_control_interpreter_ended() {
  EnterCriticalSection(&state_lock);
  phase = phase_after;
  interpreter_process = 0;
  interpreter_resumed = false;
  LeaveCriticalSection(&state_lock);
  SetEvent(interpreter_gone);
}

void run_control_finish() {
  EnterCriticalSection(&state_lock);
  phase = phase_after;
  LeaveCriticalSection(&state_lock);
  SetEvent(work_done);
}

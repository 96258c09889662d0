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
// A close gives 5 s (the console's hung-application timeout). A logoff or
// shutdown gives a session's programs SPI_GETWAITTOKILLTIMEOUT, and the
// services of session 0 and what they run WaitToKillServiceTimeout, the
// value of HKLM\SYSTEM\CurrentControlSet\Control: 20 s unless set
// otherwise (the timeouts are listed in the Windows console's
// doc/ConsoleCtrlEvent.md).
const DWORD close_timeout_ms = 5000;
const DWORD default_app_timeout_ms = 5000;
const DWORD default_service_timeout_ms = 20000;
const DWORD removal_reserve_ms = 2000;

DWORD service_timeout_ms() {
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
  return end != text && *end == L'\0' ? ms : default_service_timeout_ms;
}

// user32 only now that the session ends: a console process that loaded it
// would receive no logoff or shutdown event at all.
DWORD app_timeout_ms() {
  typedef BOOL(WINAPI * parameters_info)(UINT, UINT, PVOID, UINT);
  HMODULE user32 = LoadLibraryW(L"user32.dll");
  parameters_info query =
      user32 ? (parameters_info)(void *)GetProcAddress(user32, "SystemParametersInfoW") : 0;
  UINT ms = 0;
  if (!query || !query(SPI_GETWAITTOKILLTIMEOUT, 0, &ms, 0) || ms == 0)
    return default_app_timeout_ms;
  return ms;
}

DWORD interpreter_grace_ms(grace_source grace) {
  DWORD timeout = grace == grace_service ? service_timeout_ms()
                  : grace == grace_app   ? app_timeout_ms()
                                         : close_timeout_ms;
  return timeout > removal_reserve_ms ? timeout - removal_reserve_ms : 0;
}

// The stop of a close, logoff or shutdown: ends an interpreter that
// outstays its time and waits, for Windows ends the process once this
// returns. The main thread removes, so that nothing is removed twice or
// while still being written.
void stop_and_wait(grace_source grace) {
  EnterCriticalSection(&state_lock);
  bool interpreter_runs = phase == phase_interpreter;
  InterlockedExchange(&run_stop_flag, 1);
  LeaveCriticalSection(&state_lock);
  // The interpreter got the same event and usually ends at once.
  if (interpreter_runs &&
      WaitForSingleObject(interpreter_gone, interpreter_grace_ms(grace)) != WAIT_OBJECT_0) {
    EnterCriticalSection(&state_lock);
    // The process, not its job: this process is in that job as well.
    if (phase == phase_interpreter && interpreter_process)
      TerminateProcess(interpreter_process, control_c_exit_status);
    LeaveCriticalSection(&state_lock);
  }
  WaitForSingleObject(work_done, INFINITE);
}

// Runs in the thread Windows starts for the event.
BOOL WINAPI on_control_event(DWORD event) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  control_decision decision = decide_control_event(session, event);
  switch (decision.response) {
    case response_not_ours: return FALSE;
    case response_ignore: return TRUE;
    case response_close: stop_and_wait(decision.grace); return TRUE;
    case response_interrupt: break;
  }
  // While the interpreter runs, Ctrl+C and Ctrl+Break are the
  // application's: it got them too and decides whether the run ends. Until
  // it is resumed, it has not: the run stops as before PHP.
  EnterCriticalSection(&state_lock);
  if (phase != phase_interpreter || !interpreter_resumed) InterlockedExchange(&run_stop_flag, 1);
  LeaveCriticalSection(&state_lock);
  return TRUE;
}

}  // namespace

control_decision decide_control_event(DWORD session_id, DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: return {response_interrupt, grace_none};
    case CTRL_CLOSE_EVENT: return {response_close, grace_close};
    case CTRL_LOGOFF_EVENT:
      return session_id == 0 ? control_decision{response_ignore, grace_none}
                             : control_decision{response_close, grace_app};
    case CTRL_SHUTDOWN_EVENT: return {response_close, session_id == 0 ? grace_service : grace_app};
    default: return {response_not_ours, grace_none};
  }
}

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

void run_control_end_session() { stop_and_wait(grace_app); }

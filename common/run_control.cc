#include "common/run_control.h"

volatile LONG run_stop_flag = 0;

namespace {

enum run_phase { phase_preparing, phase_interpreter, phase_after };

// Guards the phase and the interpreter's handles between the main thread
// and the handler, which Windows runs in a thread of its own.
CRITICAL_SECTION state_lock;
run_phase phase = phase_preparing;
HANDLE interpreter_process = 0, interpreter_job = 0;
HANDLE interpreter_gone = 0;  // set when the interpreter has ended
HANDLE work_done = 0;         // set when what was made is removed

// Of the 5 s Windows gives a handler, what the interpreter gets to end by
// itself; the rest is the removal's.
const DWORD interpreter_grace_ms = 3000;

bool ends_process(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Runs in the thread Windows starts for the event. It only sets the flag,
// ends an interpreter that outstays its time, and waits: the main thread
// removes, so that nothing is removed twice or while still being written.
BOOL WINAPI on_control_event(DWORD event) {
  bool closing = ends_process(event);
  if (!closing && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  EnterCriticalSection(&state_lock);
  bool interpreter_runs = phase == phase_interpreter;
  // While the interpreter runs, Ctrl+C and Ctrl+Break are the
  // application's: it got them too and decides whether the run ends.
  if (closing || !interpreter_runs) InterlockedExchange(&run_stop_flag, 1);
  LeaveCriticalSection(&state_lock);
  if (!closing) return TRUE;

  // The interpreter got the same event and usually ends at once.
  if (interpreter_runs &&
      WaitForSingleObject(interpreter_gone, interpreter_grace_ms) != WAIT_OBJECT_0) {
    EnterCriticalSection(&state_lock);
    if (phase == phase_interpreter) {
      if (interpreter_job)
        TerminateJobObject(interpreter_job, control_c_exit_status);
      else if (interpreter_process)
        TerminateProcess(interpreter_process, control_c_exit_status);
    }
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

void run_control_interpreter_started(HANDLE process, HANDLE job) {
  EnterCriticalSection(&state_lock);
  interpreter_process = process;
  interpreter_job = job;
  LeaveCriticalSection(&state_lock);
}

void run_control_interpreter_ended() {
  EnterCriticalSection(&state_lock);
  phase = phase_after;
  interpreter_process = 0;
  interpreter_job = 0;
  LeaveCriticalSection(&state_lock);
  SetEvent(interpreter_gone);
}

void run_control_finish() {
  EnterCriticalSection(&state_lock);
  phase = phase_after;
  LeaveCriticalSection(&state_lock);
  SetEvent(work_done);
}

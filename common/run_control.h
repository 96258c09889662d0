#ifndef VOK_COMMON_RUN_CONTROL_H
#define VOK_COMMON_RUN_CONTROL_H

#include <windows.h>

// How a run answers the console's control events. One handler serves the
// whole run; it never does the work itself, it only tells the main thread
// and, for the events after which Windows ends the process, waits for it:
//   Ctrl+C, Ctrl+Break  while the interpreter runs: left to the application.
//                       Before it runs (until its first thread is resumed)
//                       or after it ended: the run stops,
//                       removes what it made and ends with
//                       STATUS_CONTROL_C_EXIT, without a message.
//   close, shutdown     the same stop; the handler returns only once the
//                       main thread has removed what it made (Windows ends
//                       the process when it returns, or after its timeout:
//                       5 s for a close, WaitToKillServiceTimeout for a
//                       shutdown). An interpreter still running 2 s before
//                       that is ended so that the removal fits.
//   logoff              nothing: the interpreter decides, and the run ends
//                       as always when it ends. Handled, so that Windows'
//                       default handling does not end the process.

// What Windows' own handling of Ctrl+C gives as exit status.
const unsigned long control_c_exit_status = 0xC000013AUL;

// Set by the handler; read by the main thread between records and pieces.
extern volatile LONG run_stop_flag;

// True once the run is to stop. A plain read: it costs nothing in a loop.
inline bool run_stopped() { return run_stop_flag != 0; }

// Installs the handler. First thing in main, before anything is made.
void run_control_start();

// Called right before the interpreter is started. False when the run is to
// stop, and then the interpreter must not be started.
bool run_control_enter_interpreter();

// The interpreter runs as process. The handle stays valid until
// run_control_interpreter_ended.
void run_control_interpreter_started(HANDLE process);

// Resumes the interpreter's first thread (created suspended) unless the
// run is to stop. Until it returns true, a Ctrl+C or Ctrl+Break stops the
// run: the application cannot have seen it. False: it must not run.
bool run_control_resume_interpreter(HANDLE thread);

// The interpreter has ended (or was never started after
// run_control_enter_interpreter returned true).
void run_control_interpreter_ended();

// All the run made that is to go is gone: a waiting handler may return.
void run_control_finish();

#endif

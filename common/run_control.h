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
//                       the process when it returns, or after its timeout).
//                       An interpreter still running 2 s before that is
//                       ended so that the removal fits.
//   logoff              in a user's session (not 0) the end of that session,
//                       after which Windows ends every process of it: a
//                       stop as for a close. In session 0 (services) it
//                       says nothing of whose session ends: ignored, and
//                       the run ends as always when the interpreter ends.
//                       Handled, so that the default handling does not end
//                       the process.
// A windowed a.exe has no console: its hidden window's WM_ENDSESSION does
// what a logoff or shutdown does here (run_control_end_session).

// What the handler does with an event.
enum control_response {
  response_not_ours,   // not handled: the next handler has it
  response_ignore,     // handled, nothing changes
  response_interrupt,  // a stop unless the interpreter runs
  response_close,      // a stop; Windows ends the process after it
};

// Which timeout Windows gives before it ends the process.
enum grace_source {
  grace_none,
  grace_close,    // a console closed: 5 s
  grace_app,      // a session's end for its programs: SPI_GETWAITTOKILLTIMEOUT
  grace_service,  // a shutdown in session 0: WaitToKillServiceTimeout
};

struct control_decision {
  control_response response;
  grace_source grace;
};

// The decision for event (CTRL_*_EVENT) in a process of session session_id.
control_decision decide_control_event(DWORD session_id, DWORD event);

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

// The user's session ends (a windowed a.exe's WM_ENDSESSION): the stop of a
// logoff, returning once what was made is removed.
void run_control_end_session();

#endif

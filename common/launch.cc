#include "common/launch.h"

#include <initializer_list>

#include "common/command_line.h"
#include "common/console.h"
#include "common/dll_search.h"
#include "common/file_system.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/php_version.h"
#include "common/run_control.h"

namespace {

bool set_job_limits(HANDLE job, DWORD flags) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = flags;
  return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

// The interpreter's command line: its path, the option with the
// configuration directory, the script, each as formed, then the forwarded
// arguments, every one quoted for the C runtime. An interpreter that reads
// the UTF-16 line (wide_reader) gets them exactly; one that reads the ANSI
// line gets them with nothing that would move a boundary there.
bool build_command(WCHAR *command, const char *interpreter, const char *config_dir,
                   const char *script, int argc, WCHAR **argv, bool wide_reader) {
  // Static, as program and command below: a 64 KiB command line or path is
  // too large for the small stack, and the launch uses no heap. Only the
  // main thread launches.
  static WCHAR piece[command_line_size];
  char option[path_size];
  if (!path_concat(option, "-c", config_dir)) return false;
  size_t len = 0;
  command[0] = L'\0';
  for (const char *formed : {interpreter, (const char *)option, script})
    if (!to_wide(formed, piece, command_line_size) ||
        !append_quoted_argument(command, command_line_limit, &len, piece))
      return false;
  for (int i = 1; i < argc; i++) {
    const WCHAR *arg = argv[i];
    bool quote = false;
    if (!wide_reader) {
      quote = ansi_safe_argument(argv[i], piece);
      arg = piece;
    }
    if (!append_quoted_argument(command, command_line_limit, &len, arg, quote)) return false;
  }
  return true;
}

// Gives this process a job of its own that ends every process in it when
// its last handle closes: at our exit, killed or not. Joined before the
// interpreter is created, so that the interpreter is born inside it: there
// is no moment at which it exists outside, suspended or not. No breakaway
// yet, or the interpreter itself would be created outside. The handle is
// not inherited: the interpreter must not keep its own job alive. 0 where
// no job can be had (Windows 7 in a job of a launcher: no nesting).
HANDLE join_kill_on_close_job() {
  HANDLE job = CreateJobObjectW(/*job_attributes=*/0, /*name=*/0);
  if (!job) return 0;
  if (!set_job_limits(job, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) ||
      !AssignProcessToJobObject(job, GetCurrentProcess())) {
    CloseHandle(job);
    return 0;
  }
  return job;
}

// A windowed a.exe's: the interpreter's standard error, 0 for a console run.
HANDLE hidden_error_out = 0;

// PHPRC and PHP_INI_SCAN_DIR would let the user's environment add to or
// replace the packed php.ini: removed from ours, which the interpreter
// inherits, and nothing else of it.
void keep_packed_configuration() {
  SetEnvironmentVariableW(L"PHPRC", 0);
  SetEnvironmentVariableW(L"PHP_INI_SCAN_DIR", 0);
}

}  // namespace

void run_interpreter_without_window(HANDLE error_out) { hidden_error_out = error_out; }

bool is_load_failure(unsigned long exit_status) {
  return exit_status == 0xC0000135UL ||  // STATUS_DLL_NOT_FOUND
         exit_status == 0xC0000139UL ||  // STATUS_ENTRYPOINT_NOT_FOUND
         exit_status == 0xC000007BUL ||  // STATUS_INVALID_IMAGE_FORMAT
         exit_status == 0xC0000142UL;    // STATUS_DLL_INIT_FAILED
}

bool interpreter_reads_wide(const char *app_root) {
  char interpreter[path_size];
  return path_concat(interpreter, app_root, config_folder, interpreter_name) &&
         reads_wide_arguments(interpreter);
}

bool interpreter_command(const char *app_root, const char *config_dir, int argc, WCHAR **argv,
                         bool wide_reader, WCHAR *command) {
  char interpreter[path_size], script[path_size];
  return path_concat(interpreter, app_root, config_folder, interpreter_name) &&
         path_concat(script, app_root, entry_script) &&
         build_command(command, interpreter, config_dir, script, argc, argv, wide_reader);
}

bool run_interpreter(const char *app_root, WCHAR *command, unsigned long *exit_status) {
  static WCHAR program[wide_path_size];
  char interpreter[path_size];
  if (!path_concat(interpreter, app_root, config_folder, interpreter_name) ||
      !full_path_unprefixed(interpreter, program))
    return false;
  // Kept open to the end: closing the only handle would end this process
  // too, which is in the job as well.
  HANDLE job = join_kill_on_close_job();

  // A DLL php.exe lacks must never come from the folder the user started
  // us in; what Windows cannot do here changes nothing else.
  keep_current_directory_out_of_dll_search();
  keep_packed_configuration();
  console_flush();
  if (!run_control_enter_interpreter()) return false;
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  DWORD window_flag = 0;
  if (hidden_error_out) {
    // Handles the caller gave us (redirected) go on; where there are none,
    // 0 is passed, as we had.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = hidden_error_out;
    window_flag = CREATE_NO_WINDOW;
  }
  PROCESS_INFORMATION process;
  // Suspended until what it starts may break away: not one instruction
  // runs before.
  BOOL started = CreateProcessW(program, command, /*process_attributes=*/0,
                                /*thread_attributes=*/0, /*inherit_handles=*/TRUE,
                                /*creation_flags=*/CREATE_SUSPENDED | window_flag,
                                /*environment=*/0, /*current_directory=*/0, &startup, &process);
  // The interpreter's copy is the one that counts: its end is the pipe's.
  if (hidden_error_out) {
    CloseHandle(hidden_error_out);
    hidden_error_out = 0;
  }
  if (!started) {
    run_control_interpreter_ended();
    return false;
  }
  // Now that the interpreter is in, what it starts (a browser, an editor)
  // breaks away silently and lives on, as with any other launcher.
  bool may_break_away = !job || set_job_limits(job, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                                        JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK);
  run_control_interpreter_started(process.hProcess);
  // A close that came while it was being made: it never runs.
  bool resumed = may_break_away && run_control_resume_interpreter(process.hThread);
  if (!resumed) TerminateProcess(process.hProcess, control_c_exit_status);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  run_control_interpreter_ended();
  CloseHandle(process.hProcess);
  *exit_status = status;
  // Ended unstarted by a stop: the caller sees the stop. Else it never ran.
  return (resumed || run_stopped()) && !is_load_failure(status);
}

bool launch_interpreter(const char *app_root, const char *config_dir, int argc, WCHAR **argv,
                        unsigned long *exit_status) {
  static WCHAR command[command_line_size];
  return interpreter_command(app_root, config_dir, argc, argv, interpreter_reads_wide(app_root),
                             command) &&
         run_interpreter(app_root, command, exit_status);
}

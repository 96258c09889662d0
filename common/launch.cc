#include "common/launch.h"

#include <initializer_list>

#include "common/command_line.h"
#include "common/console.h"
#include "common/file_system.h"
#include "common/layout.h"
#include "common/path.h"

namespace {

// Handler routines, unlike SetConsoleCtrlHandler(NULL, TRUE), are not passed
// on to the child, so the application still gets its Ctrl+C.
BOOL WINAPI ignore_break(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// The interpreter's command line: its path, the option with the
// configuration directory, the script, each as formed, then the forwarded
// arguments, every one quoted for the C runtime.
bool build_command(WCHAR *command, const char *interpreter, const char *config_dir,
                   const char *script, int argc, WCHAR **argv) {
  static WCHAR piece[command_line_size];
  char option[path_size];
  if (!path_concat(option, "-c", config_dir)) return false;
  size_t len = 0;
  command[0] = L'\0';
  for (const char *formed : {interpreter, (const char *)option, script})
    if (!to_wide(formed, piece, command_line_size) ||
        !append_quoted_argument(command, command_line_size, &len, piece))
      return false;
  for (int i = 1; i < argc; i++) {
    ansi_safe_argument(argv[i], piece);
    if (!append_quoted_argument(command, command_line_size, &len, piece)) return false;
  }
  return true;
}

}  // namespace

bool launch_interpreter(const char *app_root, const char *config_dir, int argc, WCHAR **argv,
                        unsigned long *exit_status) {
  static WCHAR program[wide_path_size], command[command_line_size];
  char interpreter[path_size], script[path_size];
  if (!path_concat(interpreter, app_root, config_folder, interpreter_name) ||
      !path_concat(script, app_root, entry_script) || !wide_full_path(interpreter, program))
    return false;
  // Longer than any process can be given.
  if (!build_command(command, interpreter, config_dir, script, argc, argv)) return false;

  console_flush();
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  SetConsoleCtrlHandler(ignore_break, TRUE);
  BOOL started = CreateProcessW(program, command, /*process_attributes=*/0,
                                /*thread_attributes=*/0, /*inherit_handles=*/TRUE,
                                /*creation_flags=*/0, /*environment=*/0,
                                /*current_directory=*/0, &startup, &process);
  if (!started) {
    SetConsoleCtrlHandler(ignore_break, FALSE);
    return false;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  SetConsoleCtrlHandler(ignore_break, FALSE);
  *exit_status = status;
  return true;
}

#include "common/launch.h"

#include <windows.h>

#include "common/command_line.h"
#include "common/console.h"
#include "common/path.h"

namespace {

// Handler routines, unlike SetConsoleCtrlHandler(NULL, TRUE), are not passed
// on to the child, so the application still gets its Ctrl+C.
BOOL WINAPI ignore_break(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

}  // namespace

bool launch_interpreter(const char *app_root, const char *config_dir, int argc,
                        char **argv, unsigned long *exit_status) {
  static char command[command_line_size];
  char interpreter[path_size], script[path_size], option[path_size];
  if (!path_concat(interpreter, app_root, "\\php\\php.exe") ||
      !path_concat(script, app_root, "\\index.php") ||
      !path_concat(option, "-c", config_dir))
    return false;
  size_t len = 0;
  command[0] = '\0';
  bool fits = append_quoted_argument(command, sizeof command, &len, interpreter) &&
              append_quoted_argument(command, sizeof command, &len, option) &&
              append_quoted_argument(command, sizeof command, &len, script);
  for (int i = 1; fits && i < argc; i++)
    fits = append_quoted_argument(command, sizeof command, &len, argv[i]);
  if (!fits) return false;  // longer than any process can be given

  console_flush();
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  SetConsoleCtrlHandler(ignore_break, TRUE);
  if (!CreateProcessA(interpreter, command, 0, 0, TRUE, 0, 0, 0, &startup, &process)) {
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

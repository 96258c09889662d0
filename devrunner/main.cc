// devvok: runs the application in place from "pack" below the project
// directory, without packing it, with its configuration written to
// "dev\php.ini" and "__system.php" in "pack" for the time of the run.
#include <windows.h>

#include "common/command_line.h"
#include "common/console.h"
#include "common/messages.h"
#include "common/path.h"
#include "common/payload.h"
#include "common/system_paths.h"
#include "common/system_vars.h"
#include "devrunner/devrunner.h"

namespace {

// The final message of each outcome. Messages 1 and 2 name the system
// variables file by the current directory and "pack"; the rest take no path.
const char *const outcome_messages[] = {
    0,                            // success: no message
    MSG_DEV_VARS_NOT_WRITTEN,     // outcome_vars_not_written
    MSG_DEV_VARS_NOT_DELETED,     // outcome_vars_not_deleted
    MSG_CONFIG_NOT_READ,          // outcome_config_not_copied
    MSG_CONFIG_NOT_READ,          // outcome_config_not_read
    MSG_CONFIG_NOT_READ,          // outcome_config_not_written
    MSG_INTERPRETER_NOT_STARTED,  // outcome_interpreter_not_started
};

void print_outcome(int outcome, const char *current_dir) {
  if (outcome > 0 && outcome < (int)(sizeof outcome_messages / sizeof outcome_messages[0]))
    console_print(outcome_messages[outcome], current_dir, folder_name);
}

}  // namespace

int main() {
  print_banner("DEVVOK");
  static system_paths paths;
  query_system_paths(&paths);
  char **argv;
  int argc = own_arguments(&argv);
  const char *current_dir = paths.current_dir;

  // The system variables file path is the longest path formed from the
  // current directory: when it fits, every other one does. An empty current
  // directory (a failed or overlong query) would put it at the drive's root.
  static char vars_path[path_size];
  int outcome;
  unsigned long exit_status = 0;
  bool ran = false;
  if (!current_dir[0] ||
      !path_concat(vars_path, current_dir, "\\", folder_name, "\\__system.php") ||
      !write_system_vars(vars_path, paths.windows_dir, paths.system_dir,
                         paths.temp_dir, current_dir, paths.own_path)) {
    outcome = outcome_vars_not_written;
  } else {
    outcome = run_in_place(argc, argv, current_dir, &exit_status);
    ran = outcome == outcome_success;
    // A file left in "pack" would be packed into the next a.exe and override
    // the stub's own values there, so its deletion failing outweighs every
    // earlier failure, a php.exe that could not be started included.
    if (!DeleteFileA(vars_path)) outcome = outcome_vars_not_deleted;
  }
  print_outcome(outcome, current_dir);
  console_flush();
  // The application's own status when it ran, else what went wrong.
  return ran ? (int)exit_status : outcome;
}

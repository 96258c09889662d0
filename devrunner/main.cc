// devvok: runs the application in place from "pack" below the project
// directory, without packing it, with its configuration written to
// "dev\php.ini" and "__system.php" in "pack" for the time of the run.
#include <windows.h>

#include "common/command_line.h"
#include "common/console.h"
#include "common/file_system.h"
#include "common/layout.h"
#include "common/messages.h"
#include "common/path.h"
#include "common/removal_retry.h"
#include "common/run_control.h"
#include "common/system_paths.h"
#include "common/system_vars.h"
#include "devrunner/devrunner.h"

namespace {

// Messages 1 and 2 name the system variables file by the current directory
// and "pack"; the rest take no path.
void print_outcome(dev_outcome outcome, const char *current_dir) {
  switch (outcome) {
    case dev_success: break;
    case dev_vars_not_written:
      console_print(MSG_DEV_VARS_NOT_WRITTEN, current_dir, folder_name);
      break;
    case dev_vars_not_deleted:
      console_print(MSG_DEV_VARS_NOT_DELETED, current_dir, folder_name);
      break;
    case dev_config_not_copied:
    case dev_config_not_read:
    case dev_config_not_written: console_print(MSG_CONFIG_NOT_READ); break;
    case dev_interpreter_not_started: console_print(MSG_INTERPRETER_NOT_STARTED); break;
  }
}

// Deletes the system variables file, trying again for a moment while a
// scanner or the indexer still holds it.
bool delete_vars_file(const char *path) {
  retry_budget budget = make_retry_budget(removal_retry_ms);
  while (!delete_file(path)) {
    DWORD error = GetLastError();
    if (!wait_to_retry(&budget, error, file_attributes(path))) return false;
  }
  return true;
}

// The project's "dev\data" stands in for the data folder of an a.exe packed
// with --data, so that a developer's runs never touch a user's data: given
// only when it exists, as a.exe gives one only when packed so.
const char *dev_data_folder(const char *current_dir) {
  // Static, as vars_path below: path buffers kept off the small stack. The
  // main thread's alone: devvok's console handler touches neither.
  static char folder[path_size];
  if (!path_concat(folder, current_dir, dev_folder, "\\data")) return 0;
  DWORD attributes = file_attributes(folder);
  bool there = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  return there && set_data_dir_environment(folder) ? folder : 0;
}

}  // namespace

int main() {
  // Before __system.php is written: a stop from here on still deletes it.
  run_control_start();
  print_banner("DEVVOK");
  WCHAR **argv;
  int argc = own_arguments(&argv);
  static system_paths paths;
  query_system_paths(argv[0], &paths);
  const char *current_dir = paths.current_dir;

  // The system variables file path is the longest path formed from the
  // current directory: when it fits, every other one does. An empty current
  // directory (a failed or overlong query) would put it at the drive's root;
  // one without an ANSI form would be another folder's look-alike.
  static char vars_path[path_size];
  dev_outcome outcome;
  unsigned long exit_status = 0;
  bool ran = false;
  if (run_stopped()) {
    outcome = dev_success;  // nothing written, nothing to say
  } else if (!current_dir[0] || !paths.complete ||
             !path_concat(vars_path, current_dir, "\\", folder_name, vars_file) ||
             !write_system_vars(vars_path, paths.windows_dir, paths.system_dir, paths.temp_dir,
                                current_dir, paths.own_path, dev_data_folder(current_dir))) {
    outcome = dev_vars_not_written;
  } else {
    outcome = run_in_place(argc, argv, current_dir, &exit_status);
    ran = outcome == dev_success;
    // A file left in "pack" would be packed into the next a.exe and override
    // the stub's own values there, so its deletion failing outweighs every
    // earlier failure, a php.exe that could not be started included.
    if (!delete_vars_file(vars_path)) outcome = dev_vars_not_deleted;
  }
  // Stopped by Ctrl+C outside the application's run, or by the console
  // closing: the file is gone (or could not be), and nothing is said.
  bool stopped = run_stopped();
  if (!stopped) print_outcome(outcome, current_dir);
  console_flush();
  run_control_finish();
  if (stopped) return (int)control_c_exit_status;
  // The application's own status when it ran, else what went wrong.
  return ran ? (int)exit_status : outcome;
}

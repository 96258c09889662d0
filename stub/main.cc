// vok: the stub that a packed "a.exe" starts with. It unpacks the payload
// behind its own image into a fresh private directory, runs the packaged
// interpreter on index.php with the user's arguments and removes the
// directory again.
#include <string.h>
#include <windows.h>

#include "common/command_line.h"
#include "common/console.h"
#include "common/layout.h"
#include "common/messages.h"
#include "common/path.h"
#include "common/run_control.h"
#include "common/system_paths.h"
#include "common/system_vars.h"
#include "stub/cache.h"
#include "stub/console_wait.h"
#include "stub/extraction_dir.h"
#include "stub/outcome.h"
#include "stub/tree_walk.h"
#include "stub/unpack_and_run.h"

namespace {

void print_outcome(stub_outcome outcome, const char *extract_dir) {
  switch (outcome) {
    case stub_success: break;
    case stub_dir_not_created: console_print(MSG_STUB_DIR_NOT_CREATED, extract_dir); break;
    case stub_dir_not_removed: console_print(MSG_STUB_DIR_NOT_REMOVED, extract_dir); break;
    case stub_not_unpacked: console_print(MSG_STUB_NOT_UNPACKED, extract_dir); break;
    case stub_vars_not_written: console_print(MSG_STUB_VARS_NOT_WRITTEN, extract_dir); break;
    case stub_config_not_copied:
    case stub_config_not_read:
    case stub_config_not_written: console_print(MSG_CONFIG_NOT_READ); break;
    case stub_interpreter_not_started:
    case stub_command_refused: console_print(MSG_INTERPRETER_NOT_STARTED); break;
  }
}

}  // namespace

int main() {
  // Before anything is made: from here on nothing is left behind by a stop.
  run_control_start();
  print_banner("VOK");
  WCHAR **argv;
  int argc = own_arguments(&argv);
  static system_paths paths;
  static char extract_dir[path_size], vars_path[path_size];
  query_system_paths(argv[0], &paths);
  // A temporary directory without an ANSI form is no place to look in.
  const char *temp_dir = paths.temp_dir_exact ? paths.temp_dir : 0;
  sweep_where_names_are_made(temp_dir);

  stub_outcome outcome = stub_success;
  unsigned long exit_status = 0;
  bool made = false, ran = false, damaged = false;
  HANDLE lock = INVALID_HANDLE_VALUE;
  if (run_stopped()) {
    // Nothing made yet, nothing to say.
  } else if (run_cached(argc, argv, &paths, &outcome, &exit_status, extract_dir)) {
    // Packed with --cache and the cache could be used: nothing here to remove.
    ran = outcome == stub_success;
  } else if (!create_extraction_dir(temp_dir, extract_dir, &lock)) {
    // With no name formed, name the place it was looked for in.
    if (!extract_dir[0]) memcpy(extract_dir, paths.temp_dir, sizeof extract_dir);
    outcome = stub_dir_not_created;
  } else {
    made = true;
    if (!paths.complete || !path_concat(vars_path, extract_dir, vars_file) ||
        !write_system_vars(vars_path, paths.windows_dir, paths.system_dir, paths.temp_dir,
                           paths.current_dir, paths.own_path)) {
      outcome = stub_vars_not_written;
    } else {
      outcome = unpack_and_run(argc, argv, extract_dir, &exit_status, &damaged);
      ran = outcome == stub_success;
    }
  }
  // After a run, a stop, a command line refused before anything was
  // unpacked or a payload that failed its check, the directory goes; after
  // another failure it stays as it is for the message to point at, its lock
  // file with it, so that a later run's sweep removes it.
  bool stopped = run_stopped();
  bool removing = made && (ran || stopped || damaged || outcome == stub_command_refused);
  bool removed = removing && remove_tree(extract_dir) == 0;
  if (ran && removing && !removed) outcome = stub_dir_not_removed;
  // A Ctrl+C during the removal after the run: it finished all the same.
  if (ran && run_stopped()) stopped = true;
  if (!stopped) print_outcome(outcome, extract_dir);
  console_flush();
  // Held until the message naming the directory is out.
  release_run_lock(lock, /*keep_file=*/!removed);
  run_control_finish();
  if (!stopped) wait_on_own_console(/*failed=*/outcome != stub_success || exit_status != 0);
  if (stopped) return (int)control_c_exit_status;
  // The application's own status when it ran, else what went wrong.
  if (outcome == stub_command_refused) return stub_interpreter_not_started;
  return ran ? (int)exit_status : outcome;
}

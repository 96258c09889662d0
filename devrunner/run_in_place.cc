#include <windows.h>

#include "common/config_rewrite.h"
#include "common/launch.h"
#include "common/path.h"
#include "common/payload.h"
#include "devrunner/devrunner.h"

int run_in_place(int argc, char **argv, const char *current_dir,
                 unsigned long *exit_status) {
  char slashed[path_size], slash_root[path_size], app_root[path_size],
      config_dir[path_size], source[path_size], run_config[path_size];
  // Turned byte by byte, second bytes of double-byte characters included,
  // as the configuration expects the root.
  to_forward_slashes(slashed, current_dir);
  if (!path_concat(slash_root, slashed, "/", folder_name) ||
      !path_concat(app_root, current_dir, "\\", folder_name) ||
      !path_concat(config_dir, current_dir, "\\dev") ||
      !path_concat(source, app_root, "\\php\\php.ini") ||
      !path_concat(run_config, config_dir, "\\php.ini"))
    return outcome_vars_not_written;

  // The copy shows whether "dev" and the source are there; the rewrite then
  // replaces it. The source itself is only ever read.
  if (!CopyFileA(source, run_config, FALSE)) return outcome_config_not_copied;
  // CopyFileA carries a read-only source's attribute over; such a copy could
  // be neither rewritten now nor replaced by the next run.
  SetFileAttributesA(run_config, FILE_ATTRIBUTE_NORMAL);
  switch (rewrite_config(source, run_config, slash_root)) {
    case rewrite_input_failed: return outcome_config_not_read;
    case rewrite_output_failed: return outcome_config_not_written;
    case rewrite_done: break;
  }
  if (!launch_interpreter(app_root, config_dir, argc, argv, exit_status))
    return outcome_interpreter_not_started;
  return outcome_success;
}

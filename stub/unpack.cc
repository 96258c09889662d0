#include <windows.h>

#include "common/config_rewrite.h"
#include "common/launch.h"
#include "common/path.h"
#include "stub/stub.h"

int unpack_and_run(int argc, char **argv, const char *extract_dir,
                   unsigned long *exit_status) {
  if (!extract_payload(argv[0], extract_dir)) return outcome_not_unpacked;

  char slash_root[path_size], config_dir[path_size], config[path_size], saved[path_size];
  to_forward_slashes(slash_root, extract_dir);
  if (!path_concat(config_dir, extract_dir, "\\php") ||
      !path_concat(config, config_dir, "\\php.ini") ||
      !path_concat(saved, config_dir, "\\php.def"))
    return outcome_config_not_copied;

  // php.def keeps the configuration as packed, placeholders and all.
  if (!CopyFileA(config, saved, FALSE)) return outcome_config_not_copied;
  switch (rewrite_config(saved, config, slash_root)) {
    case rewrite_input_failed: return outcome_config_not_read;
    case rewrite_output_failed: return outcome_config_not_written;
    case rewrite_done: break;
  }
  if (!launch_interpreter(extract_dir, config_dir, argc, argv, exit_status))
    return outcome_interpreter_not_started;
  return outcome_success;
}

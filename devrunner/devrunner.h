#ifndef VOK_DEVRUNNER_DEVRUNNER_H
#define VOK_DEVRUNNER_DEVRUNNER_H

#include <windows.h>

// Outcomes of a run of devvok: success or the first failure, which selects
// the final message. The values are the exit statuses of a run in which
// PHP did not run.
enum dev_outcome {
  dev_success = 0,
  dev_vars_not_written = 1,  // also: a path formed from the current directory would not fit
  dev_vars_not_deleted = 2,
  dev_config_not_copied = 3,
  dev_config_not_read = 4,
  dev_config_not_written = 5,
  dev_interpreter_not_started = 6,
};

// Writes dev\php.ini from pack\php\php.ini for the application root
// current_dir\pack and runs pack\php\php.exe on pack\index.php with "dev" as
// its configuration directory and argv[1..]. dev_success when the
// interpreter ran, its exit status in *exit_status.
dev_outcome run_in_place(int argc, WCHAR **argv, const char *current_dir,
                         unsigned long *exit_status);

#endif

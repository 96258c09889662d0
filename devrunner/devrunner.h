#ifndef VOK_DEVRUNNER_DEVRUNNER_H
#define VOK_DEVRUNNER_DEVRUNNER_H

// Outcomes of a run of devvok: 0 or the first failure, which selects the
// final message.
enum dev_outcome {
  outcome_success = 0,
  outcome_vars_not_written = 1,  // also: a path formed from the current directory would not fit
  outcome_vars_not_deleted = 2,
  outcome_config_not_copied = 3,
  outcome_config_not_read = 4,
  outcome_config_not_written = 5,
  outcome_interpreter_not_started = 6,
};

// Writes dev\php.ini from pack\php\php.ini for the application root
// current_dir\pack and runs pack\php\php.exe on pack\index.php with "dev" as
// its configuration directory and argv[1..]. Returns 0 when the interpreter
// ran (its exit status in *exit_status), else 1, 3, 4, 5 or 6.
int run_in_place(int argc, char **argv, const char *current_dir,
                 unsigned long *exit_status);

#endif

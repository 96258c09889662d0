#ifndef VOK_STUB_OUTCOME_H
#define VOK_STUB_OUTCOME_H

// Outcomes of a run of the stub: success or the first failure, which
// selects the final message. The values are the exit statuses of a run in
// which PHP did not run.
enum stub_outcome {
  stub_success = 0,
  stub_dir_not_created = 1,
  stub_dir_not_removed = 2,
  stub_not_unpacked = 3,
  stub_vars_not_written = 4,
  stub_config_not_copied = 5,
  stub_config_not_read = 6,
  stub_config_not_written = 7,
  stub_interpreter_not_started = 8,
  // A command line no process can be given, found before anything was
  // unpacked: message and status of 8, and nothing stays.
  stub_command_refused = 9,
  // Packed with --data: the data folder could not be made or named.
  stub_data_not_made = 10,
};

#endif

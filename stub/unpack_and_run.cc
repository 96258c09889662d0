#include "stub/unpack_and_run.h"

#include "common/command_line.h"
#include "common/config_rewrite.h"
#include "common/file_system.h"
#include "common/launch.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/run_control.h"
#include "common/system_paths.h"
#include "stub/outcome.h"
#include "stub/own_settings.h"
#include "stub/payload_interpreter.h"
#include "stub/payload_reader.h"

stub_outcome unpack_application(const WCHAR *own_path, const char *app_root, const char *run_root,
                                const extract_options *options) {
  if (!extract_payload(own_path, app_root, options)) return stub_not_unpacked;

  char slash_root[path_size], config_dir[path_size], config[path_size], saved[path_size];
  to_forward_slashes(slash_root, run_root);
  if (!path_concat(config_dir, app_root, config_folder) ||
      !path_concat(config, config_dir, config_name) ||
      !path_concat(saved, config_dir, saved_config_name))
    return stub_config_not_copied;

  // Unpacked read-only, the configuration is written once more here.
  bool read_only = options && (options->file_attributes & FILE_ATTRIBUTE_READONLY);
  if (read_only) {
    set_file_attributes(config, FILE_ATTRIBUTE_NORMAL);
    set_file_attributes(saved, FILE_ATTRIBUTE_NORMAL);
  }
  // php.def keeps the configuration as packed, placeholders and all.
  if (!copy_file(config, saved)) return stub_config_not_copied;
  switch (rewrite_config(saved, config, slash_root)) {
    case rewrite_input_failed: return stub_config_not_read;
    case rewrite_output_failed: return stub_config_not_written;
    case rewrite_done: break;
  }
  if (read_only && (!set_file_attributes(config, FILE_ATTRIBUTE_READONLY) ||
                    !set_file_attributes(saved, FILE_ATTRIBUTE_READONLY)))
    return stub_config_not_written;
  return stub_success;
}

stub_outcome start_interpreter(const char *root, int argc, WCHAR **argv, WCHAR *command,
                               unsigned long *exit_status) {
  char config_dir[path_size];
  if (!path_concat(config_dir, root, config_folder)) return stub_interpreter_not_started;
  // Now that php.exe is there, the form it reads. The ANSI one quotes what
  // reads as a blank there and may not fit where the UTF-16 one did: refused
  // as a line too long is before unpacking.
  if (!interpreter_reads_wide(root) &&
      !interpreter_command(root, config_dir, argc, argv, /*wide_reader=*/false, command))
    return stub_command_refused;
  if (!run_interpreter(root, command, exit_status)) return stub_interpreter_not_started;
  return stub_success;
}

command_fit command_fits(const char *root, int argc, WCHAR **argv, WCHAR *command) {
  char config_dir[path_size];
  if (!path_concat(config_dir, root, config_folder) ||
      !interpreter_command(root, config_dir, argc, argv, /*wide_reader=*/true, command))
    return fits_none;
  // The ANSI form grows only by the quotes of an argument with a look-alike
  // blank and its trailing backslashes doubled inside them: at most one
  // more than the argument takes in the UTF-16 line. A UTF-16 line of half
  // the limit therefore fits in both.
  if (wcslen(command) <= command_line_limit / 2) return fits_any;
  // The ANSI form quotes what reads as a blank there: never the shorter.
  bool ansi = interpreter_command(root, config_dir, argc, argv, /*wide_reader=*/false, command);
  interpreter_command(root, config_dir, argc, argv, /*wide_reader=*/true, command);
  if (ansi) return fits_any;
  // Only now does the interpreter matter: an ANSI reader is known from its
  // record in the payload, before anything is unpacked.
  return payload_interpreter_of(argv[0]) == payload_reads_ansi ? fits_none : fits_wide_reader;
}

stub_outcome unpack_and_run(int argc, WCHAR **argv, const char *extract_dir,
                            unsigned long *exit_status, bool *damaged) {
  *damaged = false;
  // Static: a 64 KiB command line is too large for the small stack. The
  // main thread's alone.
  static WCHAR command[command_line_size];
  char root[path_size];
  ascii_path_form(extract_dir, root);
  // A command line that no interpreter can be given fails before anything
  // is unpacked, not after the whole application was.
  if (command_fits(root, argc, argv, command) == fits_none) return stub_command_refused;
  // Every a.exe that carries a settings block has its payload's length and
  // checksum: it is checked as it is unpacked, with its cache or without.
  // Only the default a.exe, the stub and the payload alone, has none.
  extract_options check = {};
  const pack_settings *settings = own_settings();
  bool checked = settings != 0;
  if (checked) {
    check.check = true;
    check.length = settings->payload_length;
    check.xxh64 = settings->payload_xxh64;
    check.file_attributes = FILE_ATTRIBUTE_NORMAL;
  }
  stub_outcome outcome = unpack_application(argv[0], extract_dir, root, checked ? &check : 0);
  // A payload that fails its check is no place a later look would learn
  // from: what it left goes with the directory, as after a refused line.
  *damaged =
      outcome == stub_not_unpacked && checked && !run_stopped() && !payload_intact(argv[0], &check);
  if (outcome != stub_success) return outcome;
  return start_interpreter(root, argc, argv, command, exit_status);
}

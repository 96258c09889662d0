// vok: the stub that a packed "a.exe" starts with. It unpacks the payload
// behind its own image into a fresh private directory, runs the packaged
// interpreter on index.php with the user's arguments and removes the
// directory again.
#include <string.h>
#include <windows.h>

#include "common/command_line.h"
#include "common/console.h"
#include "common/data_folder.h"
#include "common/decimal.h"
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
#include "stub/outcome_message.h"
#include "stub/own_settings.h"
#include "stub/run_end.h"
#include "stub/tree_walk.h"
#include "stub/unpack_and_run.h"
#include "stub/windowed.h"

namespace {

// The final message, in the language pkvok chose: a console is given it as
// text, a file or a pipe the bytes it always was.
void print_outcome(stub_outcome outcome, const char *extract_dir) {
  message_language language = own_language();
  const char *format = outcome_format(outcome, language);
  if (!format) return;
  // Static, as every large buffer of the stub: its stack is kept small. The
  // main thread's alone, as all below.
  static WCHAR text[outcome_message_units];
  int units = outcome_message(outcome, extract_dir, language, text, outcome_message_units);
  if (units == 0 || !console_write_line(text, units)) console_print(format, extract_dir);
}

// A windowed a.exe's box: its own failure, else PHP's status.
void show_failure(stub_outcome outcome, unsigned long exit_status, const char *extract_dir,
                  const WCHAR *own_path) {
  static WCHAR message[2048];
  char digits[decimal_size];
  message_language language = own_language();
  if (outcome != stub_success)
    windowed_message(outcome_format(outcome, language), extract_dir, message, 2048);
  else
    windowed_message(language == messages_en ? MSG_STUB_APP_FAILED_EN : MSG_STUB_APP_FAILED,
                     format_decimal(exit_status, digits), message, 2048);
  windowed_show_failure(message, own_path);
}

// Packed with --data: the folder is there before PHP starts, its path in
// the environment; without, the environment is left as it is.
bool give_data_folder(const char **data_dir, char *shown) {
  // Static: a path buffer; the main thread's alone.
  static char folder[path_size];
  const pack_settings *settings = own_settings();
  *data_dir = 0;
  if (!settings) return true;
  // The cached mode's __system.php takes VOK_DATA from the environment.
  if (!settings->data_name[0])
    return !(settings->flags & setting_cache) || set_data_dir_environment(0);
  static WCHAR name[data_name_units];
  memcpy(name, settings->data_name, sizeof name);
  name[data_name_units - 1] = L'\0';
  if (!make_data_folder(name, folder) || !set_data_dir_environment(folder)) {
    memcpy(shown, folder, path_size);
    return false;
  }
  *data_dir = folder;
  return true;
}

}  // namespace

int main() {
  // Before anything is made: from here on nothing is left behind by a stop.
  run_control_start();
  bool windowed = windowed_run() && windowed_start();
  // --quiet: standard output is the application's alone.
  if (own_quiet())
    console_to_standard_error();
  else
    print_banner("VOK");
  WCHAR **argv;
  int argc = own_arguments(&argv);
  // What the run names, static for its size; the main thread's alone.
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
  const char *data_dir = 0;
  if (run_stopped()) {
    // Nothing made yet, nothing to say.
  } else if (!give_data_folder(&data_dir, extract_dir)) {
    outcome = stub_data_not_made;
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
                           paths.current_dir, paths.own_path, data_dir)) {
      outcome = stub_vars_not_written;
    } else {
      outcome = unpack_and_run(argc, argv, extract_dir, &exit_status, &damaged);
      ran = outcome == stub_success;
    }
  }
  run_facts facts = {made, ran, damaged, run_stopped(), outcome, exit_status};
  bool removed = run_dir_goes(&facts) && remove_tree(extract_dir) == 0;
  run_end end = decide_run_end(&facts, removed, run_stopped());
  if (end.print_message) print_outcome(end.outcome, extract_dir);
  console_flush();
  // Held until the message naming the directory is out.
  release_run_lock(lock, end.keep_lock_file);
  run_control_finish();
  if (windowed && end.show_failure) show_failure(end.outcome, exit_status, extract_dir, argv[0]);
  if (end.wait) wait_on_own_console(end.failed);
  return end.status;
}

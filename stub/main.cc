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
#include "common/system_paths.h"
#include "common/system_vars.h"
#include "stub/stub.h"

namespace {

// Takes the first free name and creates it. Another stub may create the
// same name between test and creation: then the next free name is taken,
// never the same one again, whatever the attribute query says of it.
bool create_extraction_dir(const char *temp_dir, char *out) {
  unsigned next = 0;
  while (make_temp_name(temp_dir, "vok", out, &next)) {
    // Room for every file name formed below it.
    if (strlen(out) > (size_t)path_size - 1 - (sizeof vars_file - 1)) return false;
    if (create_private_directory(out)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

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
    case stub_interpreter_not_started: console_print(MSG_INTERPRETER_NOT_STARTED); break;
  }
}

}  // namespace

int main() {
  print_banner("VOK");
  WCHAR **argv;
  int argc = own_arguments(&argv);
  static system_paths paths;
  static char extract_dir[path_size], vars_path[path_size];
  query_system_paths(argv[0], &paths);

  stub_outcome outcome = stub_success;
  unsigned long exit_status = 0;
  bool ran = false;
  // A temporary directory without an ANSI form is no place to look in.
  if (!create_extraction_dir(paths.temp_dir_exact ? paths.temp_dir : 0, extract_dir)) {
    // With no name formed, name the place it was looked for in.
    if (!extract_dir[0]) memcpy(extract_dir, paths.temp_dir, sizeof extract_dir);
    outcome = stub_dir_not_created;
  } else if (!paths.complete || !path_concat(vars_path, extract_dir, vars_file) ||
             !write_system_vars(vars_path, paths.windows_dir, paths.system_dir,
                                paths.temp_dir, paths.current_dir, paths.own_path)) {
    outcome = stub_vars_not_written;
  } else {
    outcome = unpack_and_run(argc, argv, extract_dir, &exit_status);
    ran = outcome == stub_success;
    if (ran && remove_tree(extract_dir) != 0) outcome = stub_dir_not_removed;
  }
  print_outcome(outcome, extract_dir);
  console_flush();
  // The application's own status when it ran, else what went wrong.
  return ran ? (int)exit_status : outcome;
}

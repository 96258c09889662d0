#ifndef VOK_STUB_UNPACK_AND_RUN_H
#define VOK_STUB_UNPACK_AND_RUN_H

#include <windows.h>

#include "stub/outcome.h"
#include "stub/payload_reader.h"

// Unpacks the payload of own_path into app_root and prepares php.ini there
// for the application to run from run_root (the same place, or the one
// app_root is about to be moved to). With read-only files in options, the
// configuration files end read-only too.
stub_outcome unpack_application(const WCHAR *own_path, const char *app_root, const char *run_root,
                                const extract_options *options);

// Which interpreters below root could be given argv (checked before
// anything is unpacked): none, only one that reads its UTF-16 line (PHP 7.1
// and later), or any, also one that reads the ANSI line. None too when only
// the UTF-16 form fits and the interpreter in the payload of argv[0] is
// known to read the ANSI line. Unless none, command (command_line_size
// units) then holds the UTF-16 form.
enum command_fit { fits_none, fits_wide_reader, fits_any };
command_fit command_fits(const char *root, int argc, WCHAR **argv, WCHAR *command);

// Runs the unpacked interpreter below root (as PHP is handed it) with
// command, formed again for an interpreter that reads its ANSI line:
// stub_command_refused when that form does not fit.
stub_outcome start_interpreter(const char *root, int argc, WCHAR **argv, WCHAR *command,
                               unsigned long *exit_status);

// Unpacks the payload of the executable argv[0], prepares php.ini and runs
// the interpreter. stub_success when it ran, its exit status in
// *exit_status. *damaged when the payload failed its check: what was
// unpacked is not to stay.
stub_outcome unpack_and_run(int argc, WCHAR **argv, const char *extract_dir,
                            unsigned long *exit_status, bool *damaged);

#endif

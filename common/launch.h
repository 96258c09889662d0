#ifndef VOK_COMMON_LAUNCH_H
#define VOK_COMMON_LAUNCH_H

#include <windows.h>

// The interpreter's command line for a run below app_root: app_root\php\php.exe,
// "-c" and config_dir as one argument, app_root\index.php, then argv[1] to
// argv[argc - 1], each received by the interpreter as exactly one argument:
// exactly as they are by one that reads its UTF-16 line (wide_reader), with
// nothing that would move a boundary by one that reads the ANSI line.
// command holds command_line_size units. False when the line is longer than
// any process can be given. The UTF-16 form is never the longer one: formed
// before anything is unpacked, it stops a run that no interpreter could be
// given its arguments.
bool interpreter_command(const char *app_root, const char *config_dir, int argc, WCHAR **argv,
                         bool wide_reader, WCHAR *command);

// True when app_root\php\php.exe reads its UTF-16 command line (PHP 7.1 and
// later, by its version resource); false too when there is none yet.
bool interpreter_reads_wide(const char *app_root);

// Runs app_root\php\php.exe with command (from interpreter_command)
// directly, without a command interpreter between. Same console, standard
// handles, environment and current directory, less PHPRC and
// PHP_INI_SCAN_DIR: PHP's configuration is the one that came with it. Flushes our output first and
// waits without a limit; the run's control handler (common/run_control.h,
// installed before) leaves Ctrl+C and Ctrl+Break to the interpreter
// meanwhile.
//
// The interpreter is born in a job that ends it when this process ends,
// however that happens: this process joins a kill-on-close job of its own
// first (once; it stays in it). What the interpreter starts is not held
// (it breaks away). Where no such job can be had (this process in a job
// that forbids it), it runs without one.
//
// Returns true with the interpreter's exit status when it ran; false when it
// could not be started, when it ended because Windows could not load it (a
// DLL missing or not fitting), or when the run is to stop (run_stopped()).
bool run_interpreter(const char *app_root, WCHAR *command, unsigned long *exit_status);

// From then on run_interpreter starts the interpreter without a console
// window (a windowed a.exe has no console to share): standard input and
// output are this process's own, standard error is error_out, which must be
// inheritable and is closed here once the interpreter has it.
void run_interpreter_without_window(HANDLE error_out);

// interpreter_command and run_interpreter, for a caller that makes nothing
// that a refused command line should spare.
bool launch_interpreter(const char *app_root, const char *config_dir, int argc, WCHAR **argv,
                        unsigned long *exit_status);

// True for the exit statuses with which Windows ends a process it could not
// load: DLL not found, entry point not found, bad image, DLL initialisation
// failed. No PHP script ends with these.
bool is_load_failure(unsigned long exit_status);

#endif

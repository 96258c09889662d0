#ifndef VOK_COMMON_LAUNCH_H
#define VOK_COMMON_LAUNCH_H

#include <windows.h>

// Runs app_root\php\php.exe directly, without a command interpreter between,
// with "-c" and config_dir as one argument, app_root\index.php, then argv[1]
// to argv[argc - 1], each received by the interpreter as exactly one
// argument, whether it reads its UTF-16 command line or the ANSI one. Same
// console, standard handles, environment and current directory. Flushes our
// output first and waits without a limit; the run's control handler
// (common/run_control.h, installed before) leaves Ctrl+C and Ctrl+Break to
// the interpreter meanwhile.
//
// The interpreter runs in a job that ends it when this process ends, however
// that happens; what it starts itself is not held (it breaks away). Where no
// such job can be had (this process in a job that forbids it), it runs
// without one.
//
// Returns true with the interpreter's exit status when it ran; false when it
// could not be started, when it ended because Windows could not load it (a
// DLL missing or not fitting), or when the run is to stop (run_stopped()).
bool launch_interpreter(const char *app_root, const char *config_dir, int argc, WCHAR **argv,
                        unsigned long *exit_status);

// True for the exit statuses with which Windows ends a process it could not
// load: DLL not found, entry point not found, bad image, DLL initialisation
// failed. No PHP script ends with these.
bool is_load_failure(unsigned long exit_status);

#endif

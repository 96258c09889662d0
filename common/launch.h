#ifndef VOK_COMMON_LAUNCH_H
#define VOK_COMMON_LAUNCH_H

#include <windows.h>

// Runs app_root\php\php.exe directly, without a command interpreter between,
// with "-c" and config_dir as one argument, app_root\index.php, then argv[1]
// to argv[argc - 1], each received by the interpreter as exactly one
// argument, whether it reads its UTF-16 command line or the ANSI one. Same
// console, standard handles, environment and current directory. Flushes our
// output first, ignores Ctrl+C and Ctrl+Break while the interpreter runs (it
// decides what they do) and waits without a limit. Returns true with the
// interpreter's exit status when it ran; false when it could not be started.
bool launch_interpreter(const char *app_root, const char *config_dir, int argc, WCHAR **argv,
                        unsigned long *exit_status);

#endif

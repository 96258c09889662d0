#ifndef VOK_BENCH_PLAIN_COPY_H
#define VOK_BENCH_PLAIN_COPY_H

#include <windows.h>

// The reference programs move file contents the plainest way Win32 allows:
// ReadFile and WriteFile on one 64 KiB buffer, no runtime streams between.
const DWORD piece_size = 65536;

// Appends the whole of the file at path to out. False when it cannot be
// opened or a read or write fails.
bool append_file(HANDLE out, const char *path);

// Calls visit for every entry below directory, depth first: a directory
// once before what it holds (entering) and once after it (leaving), a file
// once; "." and ".." are left out. full is directory, a backslash and the
// entry's name. Stops at the first visit that returns false. False when a
// listing fails or a visit did.
enum visit_kind { visit_file, visit_entering, visit_leaving };
typedef bool (*entry_visitor)(const char *full, visit_kind kind, void *context);
bool walk_tree(const char *directory, entry_visitor visit, void *context);

// Joins a, a backslash and b into out (MAX_PATH * 4 bytes). False when it
// does not fit.
bool join_path(char *out, const char *a, const char *b);
const int bench_path_size = MAX_PATH * 4;

// Runs root\php\php.exe "-c<root>\php" "<root>\index.php", as the stub
// does, and waits; its exit status in *status. False when it cannot start.
bool run_interpreter(const char *root, DWORD *status);

#endif

#ifndef VOK_COMMON_FILE_SYSTEM_H
#define VOK_COMMON_FILE_SYSTEM_H

#include <stdio.h>
#include <windows.h>

// The programs hold every path as bytes of the ANSI code page: that is what
// they store, write into files and print. Windows itself is asked in UTF-16
// only. Its ANSI functions would convert names with best-fit tables (a
// fullwidth backslash becoming '\') and stop at MAX_PATH; ANSI to UTF-16 is
// exact, and a name that comes back from Windows is used as ANSI only when it
// converts exactly.

// Longest path Windows handles, in UTF-16 units with the terminator.
const int wide_path_size = 32768;

// ANSI text as UTF-16 (out holds size units); false when the bytes are no
// text of the code page or do not fit.
bool to_wide(const char *text, WCHAR *out, int size);

// path as a full UTF-16 path in the \\?\ form, resolved as the ANSI
// functions resolve a name (against the current directory, separators
// folded, trailing dots and blanks dropped), so that it may be long. False
// when the bytes are no text of the code page or the result does not fit.
bool prefixed_path(const char *path, WCHAR *out);
// The same for a UTF-16 path.
bool prefixed_wide_path(const WCHAR *path, WCHAR *out);
// path as a full UTF-16 path without the prefix, for a program to be started.
bool full_path_unprefixed(const char *path, WCHAR *out);

// wide in the ANSI code page when every character converts exactly and
// back, else false with out empty. size counts out's bytes.
bool exact_ansi(const WCHAR *wide, char *out, int size);
// The ANSI path of an existing place: exact, else its short form when that
// converts exactly. False when it has neither.
bool ansi_path(const WCHAR *path, char *out, int size);
// For messages only, never to form a path from: what has no exact form
// shows as '?'.
void display_form(const WCHAR *wide, char *out, int size);

// The file-system calls of the programs, on ANSI paths. On failure
// GetLastError() tells why, as from the wide call.
FILE *open_file(const char *path, const char *mode);  // "rb", "wb", "r+b"
bool create_directory(const char *path, SECURITY_ATTRIBUTES *attributes);
bool delete_file(const char *path);
bool copy_file(const char *from, const char *to);  // replaces to
DWORD file_attributes(const char *path);           // INVALID_FILE_ATTRIBUTES on failure
bool set_file_attributes(const char *path, DWORD attributes);
bool move_file(const char *from, const char *to);  // never over an existing to
// A handle to path, opened with exactly the caller's access, sharing and
// flags (the locks' protocols are in those), as CreateFileW takes them.
HANDLE open_handle(const char *path, DWORD access, DWORD share, SECURITY_ATTRIBUTES *attributes,
                   DWORD disposition, DWORD flags);
// The first entry that matches pattern (wildcards in its last name), as
// FindFirstFileW; INVALID_HANDLE_VALUE when none. next_listed as
// FindNextFileW; the listing ends with FindClose.
HANDLE first_listed(const char *pattern, WIN32_FIND_DATAW *found);

// The same calls on UTF-16 paths the caller has already formed, long ones
// in the prefixed form.
FILE *open_file(const WCHAR *path, const char *mode);
HANDLE open_handle(const WCHAR *path, DWORD access, DWORD share, SECURITY_ATTRIBUTES *attributes,
                   DWORD disposition, DWORD flags);
bool create_directory(const WCHAR *path, SECURITY_ATTRIBUTES *attributes);
DWORD file_attributes(const WCHAR *path);
HANDLE first_listed(const WCHAR *pattern, WIN32_FIND_DATAW *found);
bool next_listed(HANDLE listing, WIN32_FIND_DATAW *found);

// Marks the file or empty directory open as h (with DELETE access) to go
// when its last handle closes: the name goes only if it is still h's.
bool delete_on_close(HANDLE h);

#endif

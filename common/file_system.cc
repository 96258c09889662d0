#include "common/file_system.h"

#include <string.h>

// The 64 KiB path buffers below are static: the stack has no room for
// several of them, and no heap is wanted on every file call. They serve the
// main thread only: the console handler, the session window and the stderr
// reader (common/run_control.cc, stub/windowed.cc) make no file call.

namespace {

// The prefix that turns off the ANSI-era path rules: no MAX_PATH, no
// folding. Only full, already folded paths may carry it.
const WCHAR long_prefix[] = L"\\\\?\\";
const WCHAR long_unc_prefix[] = L"\\\\?\\UNC";  // \\server\share -> \\?\UNC\server\share

bool has_prefix(const WCHAR *path) {
  // \\?\ and the device form \\.\ are passed on as they are.
  return path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') &&
         path[3] == L'\\';
}

// Copies head and tail into out (wide_path_size units); false when too long.
bool join(WCHAR *out, const WCHAR *head, const WCHAR *tail) {
  size_t h = wcslen(head), t = wcslen(tail);
  if (h + t >= (size_t)wide_path_size) return false;
  memcpy(out, head, h * sizeof(WCHAR));
  memcpy(out + h, tail, (t + 1) * sizeof(WCHAR));
  return true;
}

// Where the UTF-8 code page is the ANSI one, every character has its form
// and the best-fit flag is refused.
bool ansi_is_utf8() { return GetACP() == CP_UTF8; }

// The prefixed forms of the narrow calls below. Each call fills them and
// makes its one system call before it returns, and none calls another: one
// pair serves them all (nine 64 KiB buffers fewer than a pair each).
WCHAR call_path[wide_path_size], call_path_to[wide_path_size];

}  // namespace

bool to_wide(const char *text, WCHAR *out, int size) {
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, out, size) > 0) return true;
  SetLastError(ERROR_INVALID_NAME);
  return false;
}

bool prefixed_wide_path(const WCHAR *path, WCHAR *out) {
  if (has_prefix(path)) return join(out, path, L"");
  // GetFullPathNameW works on the string alone, at any length up to the
  // limit: it folds what the ANSI functions would fold.
  static WCHAR full[wide_path_size];
  DWORD n = GetFullPathNameW(path, wide_path_size, full, 0);
  if (n == 0 || n >= (DWORD)wide_path_size) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  bool fits;
  if (has_prefix(full))
    fits = join(out, full, L"");  // a device name such as \\.\CON
  else if (full[0] == L'\\' && full[1] == L'\\')
    fits = join(out, long_unc_prefix, full + 1);
  else
    fits = join(out, long_prefix, full);
  if (!fits) SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return fits;
}

bool prefixed_path(const char *path, WCHAR *out) {
  static WCHAR converted[wide_path_size];
  return to_wide(path, converted, wide_path_size) && prefixed_wide_path(converted, out);
}

bool full_path_unprefixed(const char *path, WCHAR *out) {
  static WCHAR converted[wide_path_size];
  if (!to_wide(path, converted, wide_path_size)) return false;
  DWORD n = GetFullPathNameW(converted, wide_path_size, out, 0);
  return n > 0 && n < (DWORD)wide_path_size;
}

bool exact_ansi(const WCHAR *wide, char *out, int size) {
  if (size < 1) return false;
  out[0] = '\0';
  BOOL lossy = FALSE;
  bool utf8 = ansi_is_utf8();
  int n = WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, -1,
                              out, size, 0, utf8 ? 0 : &lossy);
  if (n == 0 || lossy) {
    out[0] = '\0';
    return false;
  }
  // Some characters share one code of a double-byte page with another: only
  // a form that converts back to the same text names the same file.
  static WCHAR back[wide_path_size];
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, out, -1, back, wide_path_size) == 0 ||
      wcscmp(back, wide) != 0) {
    out[0] = '\0';
    return false;
  }
  return true;
}

bool ansi_path(const WCHAR *path, char *out, int size) {
  if (exact_ansi(path, out, size)) return true;
  // Short names exist only where the volume makes them (NTFS may not).
  static WCHAR short_path[wide_path_size];
  DWORD n = GetShortPathNameW(path, short_path, wide_path_size);
  return n > 0 && n < (DWORD)wide_path_size && exact_ansi(short_path, out, size);
}

void display_form(const WCHAR *wide, char *out, int size) {
  if (size < 1) return;
  int n = WideCharToMultiByte(CP_ACP, ansi_is_utf8() ? 0 : WC_NO_BEST_FIT_CHARS, wide, -1, out,
                              size, 0, 0);
  if (n == 0) out[0] = '\0';
  out[size - 1] = '\0';
}

FILE *open_file(const WCHAR *path, const char *mode) {
  WCHAR wide_mode[8];
  size_t i = 0;
  for (; mode[i] && i < 7; i++) wide_mode[i] = (WCHAR)(unsigned char)mode[i];
  wide_mode[i] = L'\0';
  return _wfopen(path, wide_mode);
}

FILE *open_file(const char *path, const char *mode) {
  return prefixed_path(path, call_path) ? open_file(call_path, mode) : 0;
}

bool create_directory(const WCHAR *path, SECURITY_ATTRIBUTES *attributes) {
  return CreateDirectoryW(path, attributes) != 0;
}

bool create_directory(const char *path, SECURITY_ATTRIBUTES *attributes) {
  return prefixed_path(path, call_path) && create_directory(call_path, attributes);
}

bool delete_file(const char *path) {
  return prefixed_path(path, call_path) && DeleteFileW(call_path);
}

bool copy_file(const char *from, const char *to) {
  return prefixed_path(from, call_path) && prefixed_path(to, call_path_to) &&
         CopyFileW(call_path, call_path_to, FALSE);
}

bool move_file(const char *from, const char *to) {
  return prefixed_path(from, call_path) && prefixed_path(to, call_path_to) &&
         MoveFileExW(call_path, call_path_to, 0);
}

DWORD file_attributes(const WCHAR *path) { return GetFileAttributesW(path); }

DWORD file_attributes(const char *path) {
  return prefixed_path(path, call_path) ? file_attributes(call_path) : INVALID_FILE_ATTRIBUTES;
}

bool set_file_attributes(const char *path, DWORD attributes) {
  return prefixed_path(path, call_path) && SetFileAttributesW(call_path, attributes);
}

HANDLE open_handle(const char *path, DWORD access, DWORD share, SECURITY_ATTRIBUTES *attributes,
                   DWORD disposition, DWORD flags) {
  if (!prefixed_path(path, call_path)) return INVALID_HANDLE_VALUE;
  return open_handle(call_path, access, share, attributes, disposition, flags);
}

HANDLE open_handle(const WCHAR *path, DWORD access, DWORD share, SECURITY_ATTRIBUTES *attributes,
                   DWORD disposition, DWORD flags) {
  return CreateFileW(path, access, share, attributes, disposition, flags, 0);
}

HANDLE first_listed(const WCHAR *pattern, WIN32_FIND_DATAW *found) {
  return FindFirstFileW(pattern, found);
}

HANDLE first_listed(const char *pattern, WIN32_FIND_DATAW *found) {
  return prefixed_path(pattern, call_path) ? first_listed(call_path, found) : INVALID_HANDLE_VALUE;
}

bool next_listed(HANDLE listing, WIN32_FIND_DATAW *found) {
  return FindNextFileW(listing, found) != 0;
}

bool delete_on_close(HANDLE h) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

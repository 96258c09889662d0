// Who may use the cache, and whether its root is the user's alone.
#include <windows.h>
// aclapi.h needs windows.h before it.
#include <aclapi.h>

#include "common/file_system.h"
#include "common/path.h"
#include "common/system_paths.h"
#include "stub/cache.h"
#include "stub/private_dir.h"
#include "stub/tree_walk.h"
#include "stub/trust.h"

namespace {

union token_info {
  TOKEN_ELEVATION elevation;
  TOKEN_ELEVATION_TYPE type;
  TOKEN_MANDATORY_LABEL label;
  unsigned char bytes[256];
};

bool query(HANDLE token, TOKEN_INFORMATION_CLASS what, token_info *info) {
  DWORD size = 0;
  return GetTokenInformation(token, what, info, sizeof *info, &size) != 0;
}

// Whether the process token may use the cache.
bool token_allows_cache() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  token_info elevation, type, label;
  bool ok = query(token, TokenElevation, &elevation) && query(token, TokenElevationType, &type) &&
            query(token, TokenIntegrityLevel, &label);
  CloseHandle(token);
  if (!ok) return false;
  PSID sid = label.label.Label.Sid;
  DWORD rid = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
  return token_may_use_cache(elevation.elevation.TokenIsElevated != 0, type.type, rid);
}

bool open_checked(const WCHAR *wide, HANDLE *out) {
  // No FILE_SHARE_DELETE: while we hold it, the root cannot be renamed or
  // replaced by a link.
  HANDLE h =
      open_plain_directory(wide, READ_CONTROL | FILE_TRAVERSE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (h == INVALID_HANDLE_VALUE) return false;
  *out = h;
  return true;
}

// The root's path below the user's LOCALAPPDATA: its exact ANSI form, else
// its ASCII short form (a user named 田中 under code page 1252), as TMP's.
cache_verdict root_path(char *path) {
  // Static, as prefixed below and open_cache_root's wide: 64 KiB paths are
  // too large for the small stack, no heap here. The main thread's alone.
  static WCHAR value[wide_path_size], base[wide_path_size];
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", value, wide_path_size);
  if (n == 0 || n >= (DWORD)wide_path_size || !local_folder_path(value, base))
    return cache_no_local_folder;
  char ansi[path_size];
  if (!exact_ansi(base, ansi, sizeof ansi)) {
    static WCHAR prefixed[wide_path_size];
    // A short name exists only for a folder that exists, on a volume that
    // makes them.
    if (!prefixed_wide_path(base, prefixed) || !ascii_short_path(prefixed, ansi))
      return cache_no_ansi_form;
  }
  // A drive's root keeps its separator: C:\vok, not C:\\vok.
  const char *name = ends_in_separator(ansi) ? "vok" : "\\vok";
  return path_concat(path, ansi, name) ? cache_used : cache_names_too_long;
}

}  // namespace

bool token_may_use_cache(bool elevated, TOKEN_ELEVATION_TYPE type, DWORD integrity_rid) {
  if (elevated) return false;
  // A limited token (an administrator's under UAC) has medium integrity by
  // construction on Windows, and raising it takes SeTcbPrivilege. Wine
  // differs: it labels every token high, its limited ones too.
  return integrity_rid <= SECURITY_MANDATORY_MEDIUM_RID || type == TokenElevationTypeLimited;
}

cache_verdict open_cache_root(cache_root *root) {
  root->handle = INVALID_HANDLE_VALUE;
  if (!token_allows_cache()) return cache_elevated;
  cache_verdict verdict = root_path(root->path);
  if (verdict != cache_used) return verdict;
  static WCHAR wide[wide_path_size];
  if (!prefixed_path(root->path, wide)) return cache_names_too_long;
  if (!create_private_directory(root->path) && GetLastError() != ERROR_ALREADY_EXISTS)
    return cache_root_not_made;
  HANDLE h;
  if (!open_checked(wide, &h)) return cache_root_not_plain;
  // The same decision as for a directory the sweep may take: the user's
  // alone, or nothing in it is run.
  if (!trusted_object(h)) {
    CloseHandle(h);
    return cache_root_not_private;
  }
  root->handle = h;
  return cache_used;
}

void close_cache_root(cache_root *root) {
  if (root->handle != INVALID_HANDLE_VALUE) CloseHandle(root->handle);
  root->handle = INVALID_HANDLE_VALUE;
}

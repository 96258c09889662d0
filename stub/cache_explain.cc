// VOK_CACHE=explain: one line on standard error that tells whether the run
// used the cache, and if not why. Fixed English texts, for a user's report.
#include <string.h>
#include <windows.h>

#include "common/console.h"
#include "stub/cache.h"

namespace {

const char *why_not(cache_verdict verdict) {
  switch (verdict) {
    case cache_not_packed: return "not packed with --cache";
    case cache_turned_off: return "turned off";
    case cache_elevated: return "elevated token";
    case cache_no_local_folder: return "LOCALAPPDATA is no absolute path of a local folder";
    case cache_no_ansi_form: return "LOCALAPPDATA has no ANSI form";
    case cache_root_not_made: return "root cannot be made or opened";
    case cache_root_not_plain: return "root refused: a link or no folder";
    case cache_root_not_private: return "root refused: not the user's alone";
    case cache_paths_incomplete: return "a system folder has no ANSI form";
    case cache_names_too_long: return "path or command line too long";
    case cache_entry_held: return "entry changed and in use";
    case cache_entry_not_written: return "entry cannot be written";
    case cache_payload_damaged: return "payload damaged";
    case cache_used:
    case cache_used_first:
    case cache_used_again: break;
  }
  return "";
}

void put(HANDLE err, const char *text) {
  DWORD written;
  WriteFile(err, text, (DWORD)strlen(text), &written, 0);
}

}  // namespace

void explain_cache(cache_verdict verdict, const char *entry) {
  // After what a.exe wrote to standard output so far.
  console_flush();
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == INVALID_HANDLE_VALUE || !err) return;
  bool used = verdict == cache_used || verdict == cache_used_first || verdict == cache_used_again;
  put(err, used ? "vok cache: used " : "vok cache: not used (");
  put(err, used ? entry : why_not(verdict));
  put(err, verdict == cache_used_first   ? " (first start, unpacked)\r\n"
           : verdict == cache_used_again ? " (entry changed, unpacked again)\r\n"
           : used                        ? "\r\n"
                                         : ")\r\n");
}

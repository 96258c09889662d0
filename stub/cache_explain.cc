// VOK_CACHE=explain: one line on standard error that tells whether the run
// used the cache, and if not why. Fixed English texts, for a user's report.
#include <string.h>
#include <windows.h>

#include "common/console.h"
#include "stub/cache.h"

namespace {

// In the order of cache_verdict from cache_not_packed on.
const char *const why_not[] = {
    "not packed with --cache",
    "turned off",
    "elevated token",
    "LOCALAPPDATA not a local absolute path",
    "LOCALAPPDATA has no ANSI form",
    "root not made",
    "root refused: no plain folder",
    "root refused: open to others",
    "system folder not in ANSI",
    "path or line too long",
    "entry changed and in use",
    "entry not writable",
    "payload damaged",
};
static_assert(sizeof why_not / sizeof why_not[0] == cache_payload_damaged - cache_not_packed + 1,
              "a text for every reason");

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
  bool used = verdict < cache_not_packed;
  put(err, used ? "vok cache: used " : "vok cache: not used (");
  put(err, used ? entry : why_not[verdict - cache_not_packed]);
  put(err, verdict == cache_used_first   ? " (first start, unpacked)\r\n"
           : verdict == cache_used_again ? " (entry changed, unpacked again)\r\n"
           : used                        ? "\r\n"
                                         : ")\r\n");
}

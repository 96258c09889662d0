#include "common/command_line.h"

#include <string.h>

#include "common/file_system.h"

namespace {

bool is_blank(WCHAR c) { return c == L' ' || c == L'\t'; }

// The one byte Windows' best-fit conversion of the command line makes of
// the character of units units at p when it has no exact ANSI form, else 0.
// The UTF-8 code page has a form for every character.
char best_fit_byte(const WCHAR *p, int units) {
  if (*p < 0x80 || GetACP() == CP_UTF8) return 0;
  char bytes[8];
  BOOL lossy = FALSE;
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, p, units, bytes, sizeof bytes, 0, &lossy);
  if (!lossy) return 0;
  int n = WideCharToMultiByte(CP_ACP, 0, p, units, bytes, sizeof bytes, 0, 0);
  return n == 1 ? bytes[0] : 0;
}

int units_at(const WCHAR *p) { return IS_HIGH_SURROGATE(p[0]) && IS_LOW_SURROGATE(p[1]) ? 2 : 1; }

// A backslash in the ANSI view of the line.
bool reads_as_backslash(const WCHAR *p) { return *p == L'\\' || best_fit_byte(p, 1) == '\\'; }

const WCHAR *skip_program_word(const WCHAR *p) {
  bool quoted = false;
  for (; *p && (quoted || !is_blank(*p)); p++)
    if (*p == L'"') quoted = !quoted;
  return p;
}

}  // namespace

int split_command_line(const WCHAR *line, WCHAR *storage, size_t storage_size, WCHAR **argv,
                       int argv_size) {
  if (wcslen(line) + 1 > storage_size || argv_size < 1) return -1;
  WCHAR *out = storage;
  int argc = 1;
  bool quoted = false;
  const WCHAR *p = skip_program_word(line);
  for (;;) {
    while (is_blank(*p)) p++;
    if (!*p) break;
    if (argc == argv_size) return -1;
    argv[argc++] = out;
    for (;;) {
      size_t backslashes = 0;
      while (*p == L'\\') {
        backslashes++;
        p++;
      }
      bool literal = true;
      if (*p == L'"') {
        if (backslashes % 2 == 0) {
          if (quoted && p[1] == L'"') {
            p++;  // "" inside quotes: the second one is the literal
          } else {
            literal = false;
            quoted = !quoted;
          }
        }
        backslashes /= 2;
      }
      while (backslashes--) *out++ = L'\\';
      if (!*p || (!quoted && is_blank(*p))) break;
      if (literal) *out++ = *p;
      p++;
    }
    *out++ = L'\0';
  }
  return argc;
}

namespace {

// The storage of own_module_path, which is also the first argument.
WCHAR *module_path() {
  // Static, as storage and vector below: what they hold is handed out and
  // lives as long as the program, and 64 KiB is too large for the stack.
  // Filled and read by the main thread alone.
  static WCHAR path[wide_path_size];
  // A result that fills the buffer is a cut path; an empty one opens nothing.
  DWORD n = GetModuleFileNameW(0, path, wide_path_size);
  if (n == 0 || n >= (DWORD)wide_path_size) n = 0;
  path[n] = L'\0';
  return path;
}

}  // namespace

const WCHAR *own_module_path() { return module_path(); }

int own_arguments(WCHAR ***argv) {
  static WCHAR storage[command_line_size];
  // Every argument but the last takes at least two units of the line.
  static WCHAR *vector[command_line_size / 2 + 2];
  int argc = split_command_line(GetCommandLineW(), storage, sizeof storage / sizeof storage[0],
                                vector, (int)(sizeof vector / sizeof vector[0]) - 1);
  if (argc < 1) argc = 1;  // cannot happen: the buffers hold the longest line
  vector[0] = module_path();
  vector[argc] = 0;
  *argv = vector;
  return argc;
}

bool append_quoted_argument(WCHAR *cmd, size_t size, size_t *len, const WCHAR *arg,
                            bool always_quote) {
  size_t n = *len;
  bool full = false;
  auto put = [&](WCHAR c) {
    if (n + 1 >= size)
      full = true;
    else
      cmd[n++] = c;
  };
  auto put_backslashes = [&](size_t count) {
    while (count--) put(L'\\');
  };
  if (n > 0) put(L' ');
  bool quote = always_quote || *arg == L'\0' || wcspbrk(arg, L" \t\n\v\"") != 0;
  if (!quote) {
    for (const WCHAR *p = arg; *p; p++) put(*p);
  } else {
    put(L'"');
    for (const WCHAR *p = arg;;) {
      size_t backslashes = 0;
      while (*p == L'\\') {
        backslashes++;
        p++;
      }
      if (!*p) {
        put_backslashes(2 * backslashes);  // they stand before the closing quote
        break;
      }
      if (*p == L'"') {
        put_backslashes(2 * backslashes + 1);
        put(L'"');
        p++;
        continue;
      }
      put_backslashes(backslashes);
      put(*p++);
    }
    put(L'"');
  }
  if (full) {
    cmd[*len] = L'\0';
    return false;
  }
  cmd[n] = L'\0';
  *len = n;
  return true;
}

bool ansi_safe_argument(const WCHAR *arg, WCHAR *out) {
  // A look-alike quote toggles quoting or ends an escape wherever it is; a
  // look-alike blank only splits outside quotes.
  bool blank = false;
  WCHAR *end = out;
  for (const WCHAR *p = arg; *p;) {
    int units = units_at(p);
    char fit = best_fit_byte(p, units);
    blank = blank || fit == ' ' || fit == '\t';
    if (fit == '"') {
      *end++ = L'?';
    } else {
      for (int i = 0; i < units; i++) *end++ = p[i];
    }
    p += units;
  }
  *end = L'\0';
  bool quote = blank || !*arg || wcspbrk(arg, L" \t\n\v\"") != 0;
  // The run of backslashes before a quote is doubled for the UTF-16 view; a
  // look-alike among them would change its count in the ANSI one.
  for (WCHAR *p = out; *p;) {
    if (!reads_as_backslash(p)) {
      p += units_at(p);
      continue;
    }
    WCHAR *run = p;
    while (*p && reads_as_backslash(p)) p++;
    if (*p == L'"' || (!*p && quote))
      for (; run < p; run++)
        if (*run != L'\\') *run = L'?';
  }
  return quote;
}

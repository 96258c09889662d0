#include "common/command_line.h"

#include <string.h>
#include <windows.h>

#include "common/path.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Length of the character at p: 2 for a whole double-byte character.
size_t char_length(const char *p) {
  return is_lead_byte((unsigned char)p[0]) && p[1] ? 2 : 1;
}

const char *skip_program_word(const char *p) {
  if (*p == '"') {
    p++;
    while (*p && *p != '"') p += char_length(p);
    return *p ? p + 1 : p;
  }
  while (*p && !is_blank(*p)) p += char_length(p);
  return p;
}

}  // namespace

int split_command_line(const char *line, char *storage, size_t storage_size,
                       char **argv, int argv_size) {
  if (strlen(line) + 1 > storage_size || argv_size < 1) return -1;
  char *out = storage;
  int argc = 1;
  const char *p = skip_program_word(line);
  for (;;) {
    while (is_blank(*p)) p++;
    if (!*p) break;
    if (argc == argv_size) return -1;
    argv[argc++] = out;
    bool quoted = false;
    while (*p && (quoted || !is_blank(*p))) {
      if (p[0] == '\\' && p[1] == '"') {
        *out++ = '"';
        p += 2;
      } else if (*p == '"') {
        quoted = !quoted;
        p++;
      } else {
        size_t n = char_length(p);
        memcpy(out, p, n);
        out += n;
        p += n;
      }
    }
    *out++ = '\0';
  }
  return argc;
}

int own_arguments(char ***argv) {
  static char module_path[path_size];
  static char storage[command_line_size];
  static char *vector[command_line_size / 2 + 2];
  // A result that fills the buffer is a cut path; an empty one at least
  // opens nothing.
  DWORD n = GetModuleFileNameA(0, module_path, path_size);
  if (n == 0 || n >= (DWORD)path_size) n = 0;
  module_path[n] = '\0';
  int argc = split_command_line(GetCommandLineA(), storage, sizeof storage, vector,
                                (int)(sizeof vector / sizeof vector[0]));
  if (argc < 1) argc = 1;  // cannot happen: the buffers hold the longest line
  vector[0] = module_path;
  vector[argc] = 0;
  *argv = vector;
  return argc;
}

bool append_quoted_argument(char *cmd, size_t size, size_t *len, const char *arg) {
  size_t n = *len;
  bool full = false;
  auto put = [&](char c) {
    if (n + 1 >= size) full = true;
    else cmd[n++] = c;
  };
  auto put_backslashes = [&](size_t count) {
    while (count--) put('\\');
  };
  if (n > 0) put(' ');
  bool quote = *arg == '\0' || strpbrk(arg, " \t\n\v\"") != 0;
  if (!quote) {
    for (const char *p = arg; *p; p++) put(*p);
  } else {
    put('"');
    for (const char *p = arg;;) {
      size_t backslashes = 0;
      while (*p == '\\') {
        backslashes++;
        p++;
      }
      if (!*p) {
        put_backslashes(2 * backslashes);  // they stand before the closing quote
        break;
      }
      if (*p == '"') {
        put_backslashes(2 * backslashes + 1);
        put('"');
        p++;
        continue;
      }
      put_backslashes(backslashes);
      size_t c = char_length(p);
      for (size_t i = 0; i < c; i++) put(p[i]);
      p += c;
    }
    put('"');
  }
  if (full) {
    cmd[*len] = '\0';
    return false;
  }
  cmd[n] = '\0';
  *len = n;
  return true;
}

#include "packer/ini_extensions.h"

#include <string.h>

#include "common/config_rewrite.h"
#include "common/text_file.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// PHP reads the names of its settings and sections in any case.
bool same_word(const char *s, size_t n, const char *word) {
  if (strlen(word) != n) return false;
  for (size_t i = 0; i < n; i++)
    if (lower(s[i]) != word[i]) return false;
  return true;
}

// Copies the value that begins at p into out (path_size bytes): the text
// inside double or single quotes, else up to a comment, without the blanks
// around it. False when it is cut short or does not fit.
bool take_value(const char *p, char *out) {
  const char *end;
  if (*p == '"' || *p == '\'') {
    end = strchr(p + 1, *p);
    if (!end) return false;
    p++;
  } else {
    end = p + strcspn(p, ";");
    while (end > p && is_blank(end[-1])) end--;
  }
  size_t n = (size_t)(end - p);
  if (n >= (size_t)path_size) return false;
  memcpy(out, p, n);
  out[n] = 0;
  return true;
}

// True when the text after the mark holds a ".." component, which would
// lead out of the application folder.
bool climbs(const char *rest) {
  for (const char *p = rest; (p = strstr(p, "..")) != 0; p += 2) {
    bool starts = p == rest || p[-1] == '/' || p[-1] == '\\';
    bool ends = p[2] == 0 || p[2] == '/' || p[2] == '\\';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

void clear_ini_extensions(ini_extensions *ini) {
  ini->has_extension_dir = false;
  ini->extension_dir[0] = 0;
  ini->count = 0;
  ini->truncated = false;
}

void scan_ini_line(const char *line, ini_extensions *ini, bool *special_section) {
  const char *p = line;
  while (is_blank(*p)) p++;
  if (*p == '[') {
    p++;
    *special_section = same_word(p, 5, "path=") || same_word(p, 5, "host=");
    return;
  }
  const char *key = p;
  while (*p && *p != '=' && !is_blank(*p)) p++;
  size_t key_length = (size_t)(p - key);
  while (is_blank(*p)) p++;
  if (key_length == 0 || *p != '=' || *special_section) return;
  p++;
  while (is_blank(*p)) p++;
  char value[path_size];
  if (!take_value(p, value)) return;
  if (same_word(key, key_length, "extension_dir")) {
    ini->has_extension_dir = true;
    strcpy(ini->extension_dir, value);
  } else if (same_word(key, key_length, "extension") ||
             same_word(key, key_length, "zend_extension")) {
    if (!value[0]) return;
    if (ini->count == max_ini_extensions) {
      ini->truncated = true;
      return;
    }
    strcpy(ini->values[ini->count++], value);
  }
}

bool read_ini_extensions(const char *path, ini_extensions *ini) {
  clear_ini_extensions(ini);
  text_reader reader;
  if (!text_reader_open(&reader, path)) return false;
  // A line longer than any setting pkvok looks at is passed over whole.
  // Static (4 KiB, kept off the stack); pkvok has only its main thread.
  static char line[4 * path_size];
  size_t n = 0;
  bool too_long = false, special_section = false;
  for (;;) {
    int c = text_read_byte(&reader);
    if (c == '\n' || c < 0) {
      line[n] = 0;
      if (!too_long) scan_ini_line(line, ini, &special_section);
      n = 0;
      too_long = false;
      if (c < 0) break;
    } else if (n + 1 < sizeof line) {
      line[n++] = (char)c;
    } else {
      too_long = true;
    }
  }
  text_reader_close(&reader);
  return true;
}

bool temp_relative_path(const char *value, const char *folder, char *out) {
  size_t mark = sizeof temp_placeholder - 1;
  if (strncmp(value, temp_placeholder, mark) != 0) return false;
  const char *rest = value + mark;
  if ((*rest && *rest != '/' && *rest != '\\') || climbs(rest)) return false;
  if (!path_concat(out, folder, rest)) return false;
  // '/' is never the second byte of a double-byte character.
  for (char *p = out; *p; p++)
    if (*p == '/') *p = '\\';
  size_t n;
  while ((n = strlen(out)) > strlen(folder) && ends_in_separator(out)) out[n - 1] = 0;
  return true;
}

bool extension_folder(const ini_extensions *ini, const char *folder, char *out) {
  if (!ini->has_extension_dir || !ini->extension_dir[0])
    return path_concat(out, folder, "\\php\\ext");
  return temp_relative_path(ini->extension_dir, folder, out);
}

#include <string.h>

#include "common/path.h"
#include "stub/stub.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with or without an
// extension or trailing blanks: opening such a name reaches a device.
bool is_device_name(const char *component, size_t len) {
  size_t base = 0;
  while (base < len && component[base] != '.' && component[base] != ' ') base++;
  char word[8];
  if (base == 0 || base > 7) return false;
  for (size_t i = 0; i < base; i++) word[i] = upper(component[i]);
  word[base] = '\0';
  static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char *d : devices)
    if (strcmp(word, d) == 0) return true;
  return base == 4 && (memcmp(word, "COM", 3) == 0 || memcmp(word, "LPT", 3) == 0) &&
         word[3] >= '1' && word[3] <= '9';
}

bool is_contained_component(const char *component, size_t len) {
  if (len == 0) return false;  // doubled separators lead to UNC and device forms
  bool only_dots_and_blanks = true;
  for (size_t i = 0; i < len; i++)
    if (component[i] != '.' && component[i] != ' ') only_dots_and_blanks = false;
  // ".", ".." and names like "..." or ". ", which Windows trims to them.
  if (only_dots_and_blanks) return false;
  return !is_device_name(component, len);
}

}  // namespace

bool is_contained_name(const char *name) {
  if (*name == '\\') name++;
  const char *component = name;
  for (const char *p = name;;) {
    if (*p == '\\' || *p == '\0') {
      if (!is_contained_component(component, (size_t)(p - component))) return false;
      if (*p == '\0') return true;
      component = ++p;
    } else if (*p == ':' || *p == '/') {
      return false;  // drive forms, streams, and the other separator
    } else {
      // A second byte 0x5C of a double-byte character is no separator.
      p += char_length(p);
    }
  }
}

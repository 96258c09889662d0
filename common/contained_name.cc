#include "common/contained_name.h"

#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "common/path.h"

namespace {

// Bytes (units) of the character at p: a double-byte character of the ANSI
// code page is one, and its trail byte is never taken for a separator.
size_t step(const char *p) { return char_length(p); }
size_t step(const wchar_t *) { return 1; }

// The character that follows "COM" or "LPT" of a device name, as UTF-16;
// 0 when the n bytes (units) at p are not one character.
wchar_t device_digit(const char *p, size_t n) {
  wchar_t unit[2];
  if (n == 0 || n > 4) return 0;
  int made = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, p, (int)n, unit, 2);
  return made == 1 ? unit[0] : 0;
}
wchar_t device_digit(const wchar_t *p, size_t n) { return n == 1 ? p[0] : 0; }

// c is word's character letter in either case.
bool is_ascii_upper(unsigned c, char letter) {
  unsigned l = (unsigned char)letter;
  return c == l || (l >= 'A' && l <= 'Z' && c == l + ('a' - 'A'));
}

// True when the n characters at p spell word, which is upper case ASCII.
template <typename C>
bool spells(const C *p, size_t n, const char *word) {
  size_t i = 0;
  for (; i < n && word[i]; i++)
    if (!is_ascii_upper((unsigned)p[i], word[i])) return false;
  return i == n && !word[i];
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with ¹ ² ³, U+00B9, U+00B2,
// U+00B3), CONIN$, CONOUT$, with or without an extension or trailing
// blanks: opening such a name reaches a device.
template <typename C>
bool is_device_name(const C *component, size_t len) {
  size_t base = 0;
  while (base < len && component[base] != '.' && component[base] != ' ') base++;
  static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char *d : devices)
    if (spells(component, base, d)) return true;
  if (base < 4 || !(spells(component, 3, "COM") || spells(component, 3, "LPT"))) return false;
  wchar_t digit = device_digit(component + 3, base - 3);
  return (digit >= L'0' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

bool is_refused_character(unsigned c) {
  return c < 0x20 || c == ':' || c == '/' || c == '<' || c == '>' || c == '"' || c == '|' ||
         c == '?' || c == '*';
}

template <typename C>
name_fault fault_of(const C *component, size_t len) {
  if (len == 0) return name_empty;
  bool only_dots_and_blanks = true;
  for (size_t i = 0; i < len; i += step(component + i)) {
    // Unsigned: a byte above 0x7F is no control character.
    unsigned c = sizeof(C) == 1 ? (unsigned char)component[i] : (unsigned)component[i];
    if (is_refused_character(c)) return name_not_plain;
    if (c != '.' && c != ' ') only_dots_and_blanks = false;
  }
  if (only_dots_and_blanks) return name_dots_only;
  if (is_device_name(component, len)) return name_device;
  // A trail byte is never '.' or ' ' in a double-byte code page.
  if (component[len - 1] == '.' || component[len - 1] == ' ') return name_trimmed;
  return name_fine;
}

}  // namespace

name_fault component_fault(const char *component, size_t len) { return fault_of(component, len); }

name_fault wide_component_fault(const wchar_t *component, size_t len) {
  return fault_of(component, len);
}

bool is_contained_name(const char *name) {
  if (*name == '\\') name++;
  const char *component = name;
  for (const char *p = name;;) {
    if (*p == '\\' || *p == '\0') {
      name_fault fault = component_fault(component, (size_t)(p - component));
      if (fault != name_fine && fault != name_trimmed) return false;
      if (*p == '\0') return true;
      component = ++p;
    } else {
      // A second byte 0x5C of a double-byte character is no separator.
      p += char_length(p);
    }
  }
}

name_fault data_name_fault(const wchar_t *name, size_t max_units) {
  if (wcslen(name) > max_units) return name_too_long;
  int parts = 0;
  for (const wchar_t *part = name;; part++) {
    const wchar_t *end = wcschr(part, L'\\');
    size_t n = end ? (size_t)(end - part) : wcslen(part);
    name_fault fault = wide_component_fault(part, n);
    if (fault != name_fine) return fault;
    if (++parts > 2) return name_too_deep;
    if (!end) return name_fine;
    part = end;
  }
}

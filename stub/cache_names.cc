// The cache's names, formed and parsed in one place.
#include "stub/cache_names.h"

#include <string.h>

#include "common/decimal.h"
#include "common/path.h"

namespace {

const char lock_suffix[] = ".lock";
const WCHAR lock_suffix_wide[] = L".lock";
const char part_suffix[] = ".part";
const WCHAR part_suffix_wide[] = L".part";
const int suffix_length = 5;  // of either

bool is_key(const WCHAR *name) {
  for (int i = 0; i < cache_key_length; i++)
    if (!((name[i] >= L'0' && name[i] <= L'9') || (name[i] >= L'a' && name[i] <= L'f')))
      return false;
  return true;
}

// "<digits>.part", at least one digit.
bool is_part_tail(const WCHAR *tail, size_t n) {
  if (n < 1 + suffix_length || wcscmp(tail + n - suffix_length, part_suffix_wide) != 0)
    return false;
  for (size_t i = 0; i < n - suffix_length; i++)
    if (tail[i] < L'0' || tail[i] > L'9') return false;
  return true;
}

}  // namespace

void form_cache_key(const unsigned char sha256[32], char key[cache_key_size]) {
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < cache_key_length / 2; i++) {
    key[2 * i] = hex[sha256[i] >> 4];
    key[2 * i + 1] = hex[sha256[i] & 15];
  }
  key[cache_key_length] = '\0';
}

bool cache_entry_path(char *out, const char *root, const char *key) {
  return path_concat(out, root, "\\", key);
}

bool cache_lock_path(char *out, const char *root, const char *key) {
  return path_concat(out, root, "\\", key, lock_suffix);
}

bool cache_part_path(char *out, const char *root, const char *key, unsigned long pid) {
  char digits[decimal_size], name[cache_key_size + 1 + decimal_size];
  return join_pieces(name, sizeof name, key, ".", format_decimal(pid, digits)) &&
         path_concat(out, root, "\\", name, part_suffix);
}

bool cache_app_path(char *out, const char *entry) { return path_concat(out, entry, "\\app"); }

bool cache_stamp_path(char *out, const char *entry) { return path_concat(out, entry, "\\stamp"); }

bool cache_locks_pattern(char *out, const char *root) {
  return path_concat(out, root, "\\*", lock_suffix);
}

bool cache_parts_pattern(char *out, const char *root, const char *key) {
  char name[cache_key_size + 2 + sizeof part_suffix];
  return join_pieces(name, sizeof name, key, ".*", part_suffix) &&
         path_concat(out, root, "\\", name);
}

cache_name_kind parse_cache_name(const WCHAR *name, char key[cache_key_size]) {
  size_t n = wcslen(name);
  if (n < (size_t)cache_key_length || !is_key(name)) return cache_name_other;
  const WCHAR *tail = name + cache_key_length;
  size_t tail_length = n - cache_key_length;
  cache_name_kind kind = tail_length == 0                      ? cache_name_entry
                         : wcscmp(tail, lock_suffix_wide) == 0 ? cache_name_lock
                         : tail[0] == L'.' && is_part_tail(tail + 1, tail_length - 1)
                             ? cache_name_part
                             : cache_name_other;
  if (kind == cache_name_other) return kind;
  for (int i = 0; i < cache_key_length; i++) key[i] = (char)name[i];
  key[cache_key_length] = '\0';
  return kind;
}

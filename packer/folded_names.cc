#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "packer/packer.h"

// Windows takes two names in one folder for the same file when they are
// equal after it drops trailing dots and blanks (Win32 does, before the
// file system sees the name) and upper-cases them with its own table
// (file systems compare without case). LCMapStringW upper-cases with that
// table unless linguistic casing is asked for; it leaves surrogate pairs
// alone, as NTFS's 16-bit upcase table does (U+10400 and U+10428 are two
// files). Each name is hashed once and kept in an open-addressing table, so
// a folder of thousands of names costs one lookup per name, not a
// comparison with every other.
//
// A name is also one file with another's 8.3 short name: the short name
// the listing gives (where this volume makes them), and the first forms
// Windows makes on the user's volume when a.exe unpacks, BASIS~1 to
// BASIS~9 with the name's first six and three characters, whatever the
// order of the entries. Those are kept as "?BASIS.EXT" keys, which no
// listing name can equal.

namespace {

// FNV-1a over the folded units.
unsigned hash_of(const WCHAR *text, size_t n) {
  unsigned h = 2166136261u;
  for (size_t i = 0; i < n; i++) {
    h ^= text[i];
    h *= 16777619u;
  }
  return h;
}

// Folds name into out (room for wcslen(name) + 1 units); returns its length.
size_t fold(const WCHAR *name, WCHAR *out) {
  size_t n = wcslen(name);
  while (n > 0 && (name[n - 1] == L'.' || name[n - 1] == L' ')) n--;
  bool ascii = true;
  for (size_t i = 0; i < n; i++)
    if (name[i] >= 0x80) ascii = false;
  if (ascii || LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name, (int)n, out, (int)n) != (int)n)
    for (size_t i = 0; i < n; i++)
      out[i] = name[i] >= L'a' && name[i] <= L'z' ? (WCHAR)(name[i] - L'a' + L'A') : name[i];
  // Wine upper-cases characters beyond U+FFFF too (a pair stays a pair);
  // NTFS's table has none of them.
  for (size_t i = 0; i < n; i++)
    if (name[i] >= 0xD800 && name[i] <= 0xDFFF) out[i] = name[i];
  out[n] = L'\0';
  return n;
}

bool grow_text(folded_names *names, size_t more) {
  if (names->used + more <= names->text_size) return true;
  size_t size = names->text_size ? names->text_size : 4096;
  while (size < names->used + more) size *= 2;
  WCHAR *text = (WCHAR *)realloc(names->text, size * sizeof(WCHAR));
  if (!text) return false;
  names->text = text;
  names->text_size = size;
  return true;
}

// Where the folded text with hash h belongs in slots (capacity a power of
// two): its own slot, or the first free one.
size_t find_slot(const folded_names *names, const WCHAR *folded, unsigned h) {
  size_t mask = names->capacity - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const folded_slot &slot = names->slots[i];
    if (slot.at == 0 || (slot.hash == h && wcscmp(names->text + slot.at - 1, folded) == 0))
      return i;
  }
}

// Keeps the table at most half full.
bool grow_slots(folded_names *names) {
  if (2 * (names->count + 1) <= names->capacity) return true;
  size_t capacity = names->capacity ? 2 * names->capacity : 256;
  folded_slot *slots = (folded_slot *)calloc(capacity, sizeof(folded_slot));
  if (!slots) return false;
  folded_slot *old = names->slots;
  size_t old_capacity = names->capacity;
  names->slots = slots;
  names->capacity = capacity;
  for (size_t i = 0; i < old_capacity; i++)
    if (old[i].at)
      names->slots[find_slot(names, names->text + old[i].at - 1, old[i].hash)] = old[i];
  free(old);
  return true;
}

}  // namespace

// What a key in the table stands for; a key clashes with its partner kind.
enum key_kind : unsigned char {
  key_name,   // a listing name, folded: clashes with a name or a short name
  key_short,  // the short name the listing gives an entry
  key_basis,  // "?BASIS.EXT" of a name that gets a short name
  key_tilde,  // "?BASIS.EXT" of a name of the form BASIS~N.EXT
};

bool keys_clash(key_kind earlier, key_kind later) {
  if (earlier == key_basis || earlier == key_tilde)
    return (earlier == key_basis) != (later == key_basis);
  return earlier == key_name || later == key_name;
}

// One of the characters an 8.3 name holds (upper case).
bool is_short_character(WCHAR c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || wcschr(L"!#$%&'()-@^_`{}~", c);
}

// True when the folded name (n units) is a valid 8.3 name: one Windows
// gives no short name of its own.
bool is_short_form(const WCHAR *name, size_t n) {
  const WCHAR *dot = 0;
  for (size_t i = 0; i < n; i++) {
    if (name[i] == L'.' && !dot && i > 0)
      dot = name + i;
    else if (!is_short_character(name[i]))
      return false;
  }
  size_t base = dot ? (size_t)(dot - name) : n;
  return base >= 1 && base <= 8 && (!dot || (n - base - 1 >= 1 && n - base - 1 <= 3));
}

// "?BASIS.EXT" into key (room for 12 units) for a name that gets a short
// name, as Windows forms its basis: blanks and inner dots dropped, leading
// dots too, what an 8.3 name cannot hold as '_', six and three characters.
void basis_key(const WCHAR *folded, size_t n, WCHAR *key) {
  size_t start = 0;
  while (start < n && folded[start] == L'.') start++;
  size_t last_dot = n;
  for (size_t i = start; i < n; i++)
    if (folded[i] == L'.') last_dot = i;
  size_t k = 0;
  key[k++] = L'?';
  for (size_t i = start, taken = 0; i < last_dot && taken < 6; i++)
    if (folded[i] != L'.' && folded[i] != L' ') {
      key[k++] = is_short_character(folded[i]) ? folded[i] : L'_';
      taken++;
    }
  key[k++] = L'.';
  for (size_t i = last_dot + 1, taken = 0; i < n && taken < 3; i++)
    if (folded[i] != L' ') {
      key[k++] = is_short_character(folded[i]) ? folded[i] : L'_';
      taken++;
    }
  key[k] = L'\0';
}

// The key of a folded name of the form BASIS~N.EXT (N one digit 1-9, the
// forms Windows gives first), into key (room for 12 units); false for any
// other name.
bool tilde_key(const WCHAR *folded, size_t n, WCHAR *key) {
  if (!is_short_form(folded, n)) return false;
  const WCHAR *dot = wmemchr(folded, L'.', n);
  size_t base = dot ? (size_t)(dot - folded) : n;
  if (base < 3 || folded[base - 2] != L'~' || folded[base - 1] < L'1' || folded[base - 1] > L'9')
    return false;
  size_t k = 0;
  key[k++] = L'?';
  for (size_t i = 0; i + 2 < base; i++) key[k++] = folded[i];
  key[k++] = L'.';
  for (size_t i = base + 1; i < n; i++) key[k++] = folded[i];
  key[k] = L'\0';
  return true;
}

// Looks key up for name. A key of the partner kind gives its name as
// *clash; a free key is taken for name. False when memory runs out.
bool add_key(folded_names *names, const WCHAR *key, key_kind kind, const WCHAR *name,
             const WCHAR **clash, bool *by_short_name) {
  size_t key_len = wcslen(key), n = wcslen(name);
  // The key, then the name as listed, each with its terminator.
  if (!grow_text(names, key_len + n + 2) || !grow_slots(names)) return false;
  unsigned h = hash_of(key, key_len);
  folded_slot &slot = names->slots[find_slot(names, key, h)];
  if (slot.at) {
    const WCHAR *earlier = names->text + slot.at - 1;
    if (keys_clash((key_kind)slot.kind, kind)) {
      *clash = earlier + wcslen(earlier) + 1;
      *by_short_name = slot.kind != key_name || kind != key_name;
    }
    return true;
  }
  slot.hash = h;
  slot.kind = kind;
  slot.at = names->used + 1;
  memcpy(names->text + names->used, key, (key_len + 1) * sizeof(WCHAR));
  names->used += key_len + 1;
  memcpy(names->text + names->used, name, (n + 1) * sizeof(WCHAR));
  names->used += n + 1;
  names->count++;
  return true;
}

bool add_folded_name(folded_names *names, const WCHAR *name, const WCHAR *short_name,
                     const WCHAR **clash, bool *by_short_name) {
  *clash = 0;
  *by_short_name = false;
  size_t n = wcslen(name);
  // A listing name holds at most MAX_PATH - 1 units, a short name 12.
  // Static, as pkvok's text buffers are; pkvok has only its main thread.
  static WCHAR folded[MAX_PATH + 1], short_folded[16], key[16];
  if (n > MAX_PATH) return false;
  size_t folded_len = fold(name, folded);
  if (!add_key(names, folded, key_name, name, clash, by_short_name)) return false;
  size_t short_len = short_name ? wcslen(short_name) : 0;
  if (!*clash && short_len > 0 && short_len < 13) {
    fold(short_name, short_folded);
    if (wcscmp(short_folded, folded) != 0 &&
        !add_key(names, short_folded, key_short, name, clash, by_short_name))
      return false;
  }
  if (*clash) return true;
  if (!is_short_form(folded, folded_len)) {
    basis_key(folded, folded_len, key);
    return add_key(names, key, key_basis, name, clash, by_short_name);
  }
  return !tilde_key(folded, folded_len, key) ||
         add_key(names, key, key_tilde, name, clash, by_short_name);
}

void free_folded_names(folded_names *names) {
  free(names->text);
  free(names->slots);
  memset(names, 0, sizeof *names);
}

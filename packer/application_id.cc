#include "packer/application_id.h"

#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "common/settings.h"
#include "packer/sha256.h"

namespace {

// text and its terminator, so that no two texts run into one.
void add_text(sha256_state *hash, const WCHAR *text, size_t n) {
  static const WCHAR end = L'\0';
  sha256_update(hash, text, n * sizeof(WCHAR));
  sha256_update(hash, &end, sizeof end);
}

}  // namespace

bool application_id(const pack_options *options, unsigned char out[16]) {
  memset(out, 0, 16);
  bool by_data = options->data != 0;
  if (!by_data && !(options->name && options->company)) return true;
  sha256_state hash;
  sha256_reset(&hash, sha256_best);
  static const char domain[] = "vok application identity 2";
  sha256_update(&hash, domain, sizeof domain);
  if (by_data) {
    // The option parser keeps the name below data_name_units.
    WCHAR folded[data_name_units];
    int n = (int)wcslen(options->data);
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, options->data, n, folded, n) != n)
      return false;
    sha256_update(&hash, "data", 4);
    add_text(&hash, folded, (size_t)n);
  } else {
    sha256_update(&hash, "name", 4);
    add_text(&hash, options->name, wcslen(options->name));
    add_text(&hash, options->company, wcslen(options->company));
  }
  unsigned char digest[32];
  sha256_finish(&hash, digest);
  memcpy(out, digest, 16);
  return true;
}

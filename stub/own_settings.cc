#include "stub/own_settings.h"

// The block pkvok fills in a.exe. volatile: the compiler must read what the
// file holds, never fold the zeros it sees here.
__attribute__((section(VOK_SETTINGS_SECTION))) extern const volatile pack_settings stub_settings;
const volatile pack_settings stub_settings = {
    settings_magic, 0, 0, 0, 0, 0, {0}, 0, 0, {0}, {0}, {0}, {0}};

const pack_settings *own_settings() {
  static pack_settings copy;
  // Fields a newer pkvok wrote beyond what this stub knows are left out;
  // fields an older one did not write stay zero.
  if (stub_settings.magic != settings_magic || stub_settings.version == 0) return 0;
  unsigned size = stub_settings.size < sizeof copy ? stub_settings.size : sizeof copy;
  const volatile unsigned char *from = (const volatile unsigned char *)&stub_settings;
  unsigned char *to = (unsigned char *)&copy;
  for (unsigned i = 0; i < size; i++) to[i] = from[i];
  return &copy;
}

#ifndef VOK_STUB_OWN_SETTINGS_H
#define VOK_STUB_OWN_SETTINGS_H

#include "common/settings.h"

// The settings pkvok wrote into this a.exe, or null when it wrote none: the
// stub then behaves as it always did.
const pack_settings *own_settings();

#endif

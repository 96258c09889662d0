#ifndef VOK_PACKER_RESOURCES_H
#define VOK_PACKER_RESOURCES_H

#include <stddef.h>

#include "packer/options.h"
#include "packer/stub_image.h"

// Gives the stub image a resource tree of a.exe's own: the icon of --icon,
// a version resource from the version texts (vok's own when none is given)
// and the stub's manifest. The tree goes into a section added in the zero
// bytes between the end of the stub's image and the stub size, so the file
// keeps its length and the payload its offset; a signature made afterwards
// covers it. Everything is read and checked here, before a.exe is touched.
//
// False, with a line "  ! what (why)" printed and what in shown (size
// bytes), when it cannot: an .ico that is missing, damaged or too large for
// the room left, texts too long, or a stub that has no room for the section.
bool prepare_resources(stub_image *stub, const pack_options *options, char *shown, size_t size);

#endif

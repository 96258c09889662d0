#ifndef VOK_PACKER_APPLICATION_ID_H
#define VOK_PACKER_APPLICATION_ID_H

#include "packer/options.h"

// The identity a.exe carries so that a later build of the same application
// knows the earlier ones: the first 16 bytes of SHA-256 over what names the
// application, never over a path, so that one project packed in any folder
// gives the same a.exe. The --data NAME, upper-cased as Windows compares
// names (it is the application's folder); else --name with --company, as
// given (both are needed: a product name alone is too easily another's);
// else all zero, no identity. False when a needed sum cannot be computed.
bool application_id(const pack_options *options, unsigned char out[16]);

#endif

#ifndef VOK_PACKER_WINDOWS_DLLS_H
#define VOK_PACKER_WINDOWS_DLLS_H

// True when the DLL called name (any case) comes with every Windows the
// programs run on, so that an interpreter need not carry it: the API sets
// (api-ms-win-*, ext-ms-*), which the loader resolves itself, and a fixed
// table of System32 DLLs. The developer's own System32 is never asked: what
// it holds says nothing about the user's.
bool is_windows_dll(const char *name);

// The Visual C++ runtime that the DLL called name (any case) belongs to, as
// "Visual C++ 2012 runtime", or null for any other DLL.
const char *runtime_of(const char *name);

#endif

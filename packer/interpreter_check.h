#ifndef VOK_PACKER_INTERPRETER_CHECK_H
#define VOK_PACKER_INTERPRETER_CHECK_H

// Looks at the interpreter in folder\php before a.exe goes to users: reads
// the imports of php.exe, of the php*.dll beside it, of the extensions that
// its php.ini loads and of every DLL of folder\php these need. Prints a line
// for a 64-bit php.exe (32-bit Windows cannot run it) and for each DLL of
// the other bitness, then one line for each DLL that is neither in
// folder\php nor part of Windows, with the runtime it belongs to and who
// imports it (two by name, the rest counted):
//   "  ? vcruntime140.dll (Visual C++ 2015-2022 runtime) is needed by php.exe
//   and php7.dll: copy it into pack\php"
// Prints nothing without a folder\php\php.exe that is a PE image, and
// changes nothing: packing goes on as before.
void check_interpreter(const char *folder);

#endif

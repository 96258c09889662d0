#ifndef VOK_PACKER_OPTIONS_H
#define VOK_PACKER_OPTIONS_H

#include <windows.h>

#include "common/settings.h"

// What pkvok's command line asks for. Without any option pkvok builds
// exactly the a.exe it always built: the stub and the payload, nothing
// written into the stub.
struct pack_options {
  bool help;
  bool cache;     // --cache
  bool compress;  // --compress
  bool wait_set;  // --wait given
  wait_mode wait;
  bool quiet;         // --quiet
  bool windowed;      // --windowed
  bool verify;        // --verify
  bool messages_set;  // --messages given
  message_language messages;
  // The version resource and icon: null when not given. The texts are kept
  // in UTF-16, as the resource stores them.
  const WCHAR *icon;         // --icon FILE.ico
  const WCHAR *name;         // --name TEXT
  const WCHAR *company;      // --company TEXT
  const WCHAR *version;      // --version 1.2.3[.4]
  const WCHAR *description;  // --description TEXT
  const WCHAR *copyright;    // --copyright TEXT
  const WCHAR *data;         // --data NAME: the application's folder below %APPDATA%
};

// Why a command line was refused.
enum options_result {
  options_ok,
  options_unknown,        // *bad is the word
  options_missing_value,  // *bad is the option
  options_bad_value,      // *bad is the value
  options_conflict,       // *bad is an option the others rule out
};

// What a refused command line got wrong, for the line that says so:
//   "  ! --version 2.3-beta (one to four numbers 0-65535: 2.3.1)"
struct options_failure {
  const WCHAR *bad;     // the word the final message names: the value, else the word
  const WCHAR *option;  // the option as written before its value ("--wait"), or null
  size_t option_len;    // its units
  const char *form;     // what pkvok takes there
};

// Reads argv[1..argc) into *options. Options are "--name value" or
// "--name=value"; each may be given once, a later one replaces the earlier.
// --wait is refused with --windowed: a windowed a.exe has no console to keep.
options_result parse_options(int argc, WCHAR **argv, pack_options *options,
                             options_failure *failure);

// Prints the line that names what result refused and the form it takes:
//   "  ! --wait sometimes (error, always or never)"
void print_options_failure(const options_failure *failure, options_result result);

// True when an option asks for something stored in the settings block.
bool wants_settings(const pack_options *options);

// True when an option asks for a resource of a.exe's own.
bool wants_resources(const pack_options *options);

// Prints the list of options, for --help.
void print_usage();

#endif

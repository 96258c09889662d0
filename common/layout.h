#ifndef VOK_COMMON_LAYOUT_H
#define VOK_COMMON_LAYOUT_H

// The names of an application's layout, in one place for the three
// programs. Names that go behind a directory bring their own backslash.

// The application folder below the packer's and devvok's current directory.
// Directory records of the payload carry it too.
const char folder_name[] = "pack";
const int folder_name_length = sizeof folder_name - 1;
// devvok's configuration directory, beside the application folder.
const char dev_folder[] = "\\dev";

// What an application root holds.
const char vars_file[] = "\\__system.php";
const char entry_script[] = "\\index.php";
const char config_folder[] = "\\php";  // the interpreter's own folder and configuration directory
const char interpreter_name[] = "\\php.exe";
const char config_name[] = "\\php.ini";
const char saved_config_name[] = "\\php.def";  // the stub's copy of php.ini as packed

#endif

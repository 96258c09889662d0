#ifndef VOK_COMMON_CONTAINED_NAME_H
#define VOK_COMMON_CONTAINED_NAME_H

#include <stddef.h>

// One rule for the names of a payload, for the packer that stores them and
// the stub that joins them to its directory: both see the same faults. The
// same rule, in UTF-16, judges the folder names of --data.

enum name_fault {
  name_fine,
  name_empty,      // doubled separators lead to UNC and device forms
  name_dots_only,  // ".", "..", and names like "..." or ". " that Windows trims to them
  // CON, PRN, AUX, NUL, COM0-9, LPT0-9, COM and LPT with a superscript ¹ ² ³,
  // CONIN$, CONOUT$, with any extension
  name_device,
  // holds ':' (a drive or a stream), '/' (the other separator), a character
  // of < > " | ? * or a control character, none of which a file name holds
  name_not_plain,
  name_trimmed,   // ends in a dot or a blank, which Win32 drops from a name
  name_too_deep,  // --data: more than two folder names
  name_too_long,  // --data: longer than its field holds
};

// What is wrong with the len bytes of one name between separators, in the
// ANSI code page.
name_fault component_fault(const char *component, size_t len);
// The same for len UTF-16 units.
name_fault wide_component_fault(const wchar_t *component, size_t len);

// True when name, with one leading backslash allowed, stays below the
// directory it is joined to: no component at fault, but for name_trimmed,
// which Win32 shortens to a name that still stays below.
bool is_contained_name(const char *name);

// What is wrong with a --data NAME: one folder name or two joined by '\'
// (Acme\Invoices), each free of every fault above, name_trimmed included,
// at most max_units units in all.
name_fault data_name_fault(const wchar_t *name, size_t max_units);

#endif

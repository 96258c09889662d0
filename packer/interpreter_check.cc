#include "packer/interpreter_check.h"

#include <string.h>
#include <windows.h>

#include "common/console.h"
#include "common/file_system.h"
#include "common/layout.h"
#include "common/path.h"
#include "common/pe_image.h"
#include "packer/ini_extensions.h"
#include "packer/pe_imports.h"
#include "packer/windows_dlls.h"

namespace {

// Far more files than a PHP folder's main DLLs and extensions add up to.
const int max_checked = 512;
// Far more DLLs than a PHP folder can lack.
const int max_missing = 128;

// A DLL that neither the folder nor Windows has, and who imports it: the
// first two importers by name, the rest counted.
struct missing_dll {
  char name[dll_name_size];  // lower case
  int importers;
  char first[2][MAX_PATH * 2];
};

struct check_state {
  char php_folder[path_size];  // pack\php
  // Every file to look at, php.exe first, each once; the walk appends the
  // DLLs of php_folder that a file it reads names, so that their own
  // imports are followed too.
  int count;
  char files[max_checked][path_size];
  // The extensions php.ini loads: PHP has them in memory by name, so a DLL
  // that imports one by name gets it from wherever it was loaded.
  int extension_count;
  char extension_names[max_ini_extensions][MAX_PATH * 2];
  // One line each once every file is read.
  int missing_count;
  missing_dll missing[max_missing];
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

bool same_name(const char *a, const char *b) {
  for (; *a && lower(*a) == lower(*b); a++, b++) {
  }
  return lower(*a) == lower(*b);
}

bool starts_with(const char *s, const char *head) {
  for (; *head; s++, head++)
    if (lower(*s) != *head) return false;
  return true;
}

bool ends_with(const char *s, const char *tail) {
  size_t n = strlen(s), t = strlen(tail);
  return n >= t && same_name(s + n - t, tail);
}

// The file called name in folder, as the folder spells it (the loader and
// CreateFile find it in any case), in path. False when there is none, or
// name could match more than itself.
bool find_file(const char *folder, const char *name, char *path) {
  if (!name[0] || strpbrk(name, "*?/\\")) return false;
  char probe[path_size];
  if (!path_concat(probe, folder, "\\", name)) return false;
  WIN32_FIND_DATAW found;
  HANDLE search = first_listed(probe, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  char real[MAX_PATH * 2];
  // Only for the lines: a name with no exact ANSI form shows as it was asked for.
  return path_concat(path, folder, "\\",
                     exact_ansi(found.cFileName, real, sizeof real) ? real : name);
}

void add_file(check_state *state, const char *path) {
  for (int i = 0; i < state->count; i++)
    if (strcmp(state->files[i], path) == 0) return;
  if (state->count < max_checked) strcpy(state->files[state->count++], path);
}

const char *base_name(const char *path) {
  const char *base = path;
  for (const char *p = path; *p; p += char_length(p))
    if (*p == '\\') base = p + 1;
  return base;
}

// Every php*.dll beside php.exe: the engine (php5ts.dll, php7.dll,
// php8ts.dll) and what comes with it.
void add_engine_dlls(check_state *state) {
  char pattern[path_size];
  if (!path_concat(pattern, state->php_folder, "\\php*.dll")) return;
  WIN32_FIND_DATAW found;
  HANDLE search = first_listed(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    char name[MAX_PATH * 2], path[path_size];
    // The pattern also matches short names: only long names of the form count.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        exact_ansi(found.cFileName, name, sizeof name) && starts_with(name, "php") &&
        ends_with(name, ".dll") && path_concat(path, state->php_folder, "\\", name))
      add_file(state, path);
  } while (next_listed(search, &found));
  FindClose(search);
}

// The extension a value of extension= names, found as PHP finds it: a path
// as it stands, else the file of that name in the extension folder, else
// php_<name>.dll there.
bool find_extension(const char *value, const char *folder, const char *ext_folder, char *path) {
  if (strpbrk(value, "/\\")) {
    if (!temp_relative_path(value, folder, path)) return false;
    DWORD attributes = file_attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  if (!ext_folder) return false;
  char file_form[path_size];
  return find_file(ext_folder, value, path) ||
         (join_pieces(file_form, sizeof file_form, "php_", value, ".dll") &&
          find_file(ext_folder, file_form, path));
}

void add_extensions(check_state *state, const char *folder) {
  char ini_path[path_size], ext_folder[path_size];
  static ini_extensions ini;
  if (!path_concat(ini_path, state->php_folder, config_name) ||
      !read_ini_extensions(ini_path, &ini))
    return;
  bool has_folder = extension_folder(&ini, folder, ext_folder);
  for (int i = 0; i < ini.count; i++) {
    char path[path_size];
    if (!find_extension(ini.values[i], folder, has_folder ? ext_folder : 0, path)) continue;
    add_file(state, path);
    const char *name = base_name(path);
    if (strlen(name) < sizeof state->extension_names[0])
      strcpy(state->extension_names[state->extension_count++], name);
  }
}

bool is_loaded_extension(const check_state *state, const char *name) {
  for (int i = 0; i < state->extension_count; i++)
    if (same_name(state->extension_names[i], name)) return true;
  return false;
}

// Reads the headers and the imported names of the PE image at path; false
// when it cannot be opened or is no PE image.
bool read_image(const char *path, pe_image *image, imported_dlls *dlls) {
  FILE *in = open_file(path, "rb");
  if (!in) return false;
  bool is_image = read_pe_image(in, image);
  if (is_image) read_imported_dlls(in, image, dlls);
  fclose(in);
  return is_image;
}

// Notes that the file at path imports name, which is nowhere to be had.
void add_missing(check_state *state, const char *name, const char *path) {
  char lowered[dll_name_size];
  size_t k = 0;
  for (; name[k] && k + 1 < sizeof lowered; k++) lowered[k] = lower(name[k]);
  lowered[k] = 0;
  int i = 0;
  while (i < state->missing_count && strcmp(state->missing[i].name, lowered) != 0) i++;
  if (i == state->missing_count) {
    if (i == max_missing) return;
    state->missing_count++;
    strcpy(state->missing[i].name, lowered);
    state->missing[i].importers = 0;
  }
  missing_dll &dll = state->missing[i];
  const char *importer = base_name(path);
  if (dll.importers < 2 && strlen(importer) < sizeof dll.first[0])
    strcpy(dll.first[dll.importers], importer);
  dll.importers++;
}

// "  ? msvcr110.dll (Visual C++ 2012 runtime) is needed by php.exe,
// php5ts.dll and 5 more: copy it into pack\php"
void print_missing(const check_state *state, const missing_dll &dll) {
  const char *runtime = runtime_of(dll.name);
  console_print("  ? %s", dll.name);
  if (runtime) console_print(" (%s)", runtime);
  console_print(" is needed by %s", dll.first[0]);
  if (dll.importers == 2) console_print(" and %s", dll.first[1]);
  if (dll.importers > 2) console_print(", %s and %d more", dll.first[1], dll.importers - 2);
  console_print(": copy it into %s\n", state->php_folder);
}

// The warnings for the file at index i, after php.exe's; what it needs from
// php_folder is queued for its own check.
void check_file(check_state *state, int i, const pe_image *php) {
  static pe_image image;
  static imported_dlls dlls;
  const char *path = state->files[i];
  if (!read_image(path, &image, &dlls)) return;
  if (i == 0) {
    if (image.is_64) console_print("  ? %s is 64-bit: it does not run on 32-bit Windows\n", path);
  } else if (image.is_64 != php->is_64) {
    // The loader takes the first file of the name it finds, and fails on it.
    console_print("  ? %s is %s, %s %s: PHP cannot load it\n", path,
                  image.is_64 ? "64-bit" : "32-bit", state->files[0],
                  php->is_64 ? "64-bit" : "32-bit");
  }
  for (int n = 0; n < dlls.count; n++) {
    const char *name = dlls.names[n];
    char found[path_size];
    if (is_windows_dll(name) || is_loaded_extension(state, name)) continue;
    if (find_file(state->php_folder, name, found)) {
      add_file(state, found);
      continue;
    }
    add_missing(state, name, path);
  }
}

}  // namespace

void check_interpreter(const char *folder) {
  static check_state state;
  state.count = 0;
  state.extension_count = 0;
  state.missing_count = 0;
  char php_exe[path_size];
  // The names without their separator, as find_file takes them.
  if (!path_concat(state.php_folder, folder, config_folder) ||
      !find_file(state.php_folder, interpreter_name + 1, php_exe))
    return;
  // A php.exe that is no program gets no lines: Windows will say so.
  static pe_image php;
  static imported_dlls unused;
  if (!read_image(php_exe, &php, &unused)) return;
  add_file(&state, php_exe);
  add_engine_dlls(&state);
  add_extensions(&state, folder);
  for (int i = 0; i < state.count; i++) check_file(&state, i, &php);
  for (int i = 0; i < state.missing_count; i++) print_missing(&state, state.missing[i]);
}

#include "common/data_folder.h"

#include "common/file_system.h"
#include "common/path.h"

namespace {

bool is_absolute(const WCHAR *path) {
  bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
               path[1] == L':' && path[2] == L'\\';
  bool share = path[0] == L'\\' && path[1] == L'\\' && path[2] && path[2] != L'\\' &&
               path[2] != L'?' && path[2] != L'.';
  return drive || share;
}

// A folder that is there or was made now; a file of that name is none.
bool make_folder(const WCHAR *path) {
  DWORD attributes = file_attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    create_directory(path, 0);  // another run may make it at the same moment
    attributes = file_attributes(path);
  }
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// CreateDirectoryW takes no longer name without the \\?\ form.
const size_t folder_units = MAX_PATH - 12;

}  // namespace

bool form_data_folder(const WCHAR *appdata, const WCHAR *name, WCHAR *out, size_t units) {
  if (!appdata || !is_absolute(appdata) || !name || !name[0]) return false;
  size_t base = (size_t)lstrlenW(appdata), tail = (size_t)lstrlenW(name);
  if (base > 3 && appdata[base - 1] == L'\\') base--;
  bool separator = appdata[base - 1] != L'\\';
  if (base + separator + tail + 1 > units) return false;
  memcpy(out, appdata, base * sizeof(WCHAR));
  if (separator) out[base++] = L'\\';
  memcpy(out + base, name, (tail + 1) * sizeof(WCHAR));
  return true;
}

bool make_data_folder(const WCHAR *name, char *out) {
  // Static, as the programs' path buffers are: off the small stack, no heap.
  // The main thread's alone; no other thread asks for the data folder.
  static WCHAR appdata[folder_units], folder[folder_units];
  DWORD n = GetEnvironmentVariableW(L"APPDATA", appdata, folder_units);
  bool formed = n > 0 && n < folder_units && form_data_folder(appdata, name, folder, folder_units);
  if (!formed) {
    // Named as the user would look for it.
    lstrcpynW(folder, L"%APPDATA%\\", folder_units);
    int used = lstrlenW(folder);
    lstrcpynW(folder + used, name, (int)folder_units - used);
    display_form(folder, out, path_size);
    return false;
  }
  // Both levels: a fresh profile may have no APPDATA folder yet.
  if (make_folder(appdata) && make_folder(folder) && ansi_path(folder, out, path_size)) return true;
  display_form(folder, out, path_size);
  return false;
}

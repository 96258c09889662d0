#include "plain_copy.h"

#include <stdio.h>
#include <string.h>

namespace {

unsigned char piece[piece_size];

bool is_dot_entry(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

bool join_path(char *out, const char *a, const char *b) {
  size_t na = strlen(a), nb = strlen(b);
  if (na + 1 + nb + 1 > (size_t)bench_path_size) return false;
  memcpy(out, a, na);
  out[na] = '\\';
  memcpy(out + na + 1, b, nb + 1);
  return true;
}

bool append_file(HANDLE out, const char *path) {
  HANDLE in = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, 0);
  if (in == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(in, piece, piece_size, &got, 0)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!WriteFile(out, piece, got, &put, 0) || put != got) {
      ok = false;
      break;
    }
  }
  CloseHandle(in);
  return ok;
}

bool walk_tree(const char *directory, entry_visitor visit, void *context) {
  char pattern[bench_path_size];
  if (!join_path(pattern, directory, "*.*")) return false;
  WIN32_FIND_DATAA entry;
  HANDLE listing = FindFirstFileA(pattern, &entry);
  if (listing == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    if (is_dot_entry(entry.cFileName)) continue;
    char full[bench_path_size];
    if (!join_path(full, directory, entry.cFileName))
      ok = false;
    else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      ok = visit(full, visit_entering, context) && walk_tree(full, visit, context) &&
           visit(full, visit_leaving, context);
    else
      ok = visit(full, visit_file, context);
  } while (ok && FindNextFileA(listing, &entry));
  FindClose(listing);
  return ok;
}

bool run_interpreter(const char *root, DWORD *status) {
  char interpreter[bench_path_size], command[3 * bench_path_size + 32];
  snprintf(interpreter, sizeof interpreter, "%s\\php\\php.exe", root);
  snprintf(command, sizeof command, "\"%s\" \"-c%s\\php\" \"%s\\index.php\"", interpreter, root,
           root);
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(interpreter, command, 0, 0, TRUE, 0, 0, 0, &startup, &process)) return false;
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, status);
  CloseHandle(process.hProcess);
  return true;
}

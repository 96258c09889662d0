// Reference for packing: what pkvok does, less the payload's records. Run
// where "vok.exe" and "pack" are, it copies the stub to "ref.out" and
// appends every file below "pack" to it, in 64 KiB pieces. Exit status 0
// when everything was appended, else 1.
#include <windows.h>

#include "plain_copy.h"

namespace {

bool append_entry(const char *full, visit_kind kind, void *context) {
  return kind != visit_file || append_file(*(HANDLE *)context, full);
}

}  // namespace

int main() {
  if (!CopyFileA("vok.exe", "ref.out", FALSE)) return 1;
  HANDLE out = CreateFileA("ref.out", GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0);
  if (out == INVALID_HANDLE_VALUE) return 1;
  bool ok = SetFilePointer(out, 0, 0, FILE_END) != INVALID_SET_FILE_POINTER &&
            walk_tree("pack", append_entry, &out);
  if (!CloseHandle(out)) ok = false;
  return ok ? 0 : 1;
}

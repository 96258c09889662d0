// Reference for running a.exe: the same work done with a plain copy. It
// copies the application folder named by its argument into a fresh
// directory in the temporary directory, in 64 KiB pieces, runs that copy's
// php\php.exe on its index.php as the stub does, waits, and removes the
// directory again. Exit status: the interpreter's, or 250 when something
// before it failed, 251 when the removal failed.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "plain_copy.h"

namespace {

struct copy_job {
  size_t source_length;
  const char *target_root;
};

bool copy_entry(const char *full, visit_kind kind, void *context) {
  const copy_job *job = (const copy_job *)context;
  if (kind == visit_leaving) return true;
  // The entry's path below the source, with its leading backslash.
  const char *below = full + job->source_length;
  char target[bench_path_size];
  if (strlen(job->target_root) + strlen(below) + 1 > (size_t)bench_path_size) return false;
  strcpy(target, job->target_root);
  strcat(target, below);
  if (kind == visit_entering) return CreateDirectoryA(target, 0) != 0;
  HANDLE out = CreateFileA(target, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
  if (out == INVALID_HANDLE_VALUE) return false;
  bool ok = append_file(out, full);
  if (!CloseHandle(out)) ok = false;
  return ok;
}

// Files go as they are listed, a directory once it is empty.
bool remove_entry(const char *full, visit_kind kind, void *) {
  if (kind == visit_entering) return true;
  return kind == visit_file ? DeleteFileA(full) != 0 : RemoveDirectoryA(full) != 0;
}

// A fresh directory "ref<n>" in the temporary directory, its path in out.
bool create_fresh_dir(char *out) {
  char temp[bench_path_size];
  DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp - 16) return false;
  for (unsigned i = 0; i < 65536; i++) {
    snprintf(out, bench_path_size, "%sref%u", temp, i);
    if (CreateDirectoryA(out, 0)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: ref_run APPLICATION-FOLDER\n");
    return 250;
  }
  char root[bench_path_size];
  if (!create_fresh_dir(root)) return 250;
  copy_job job = {strlen(argv[1]), root};
  DWORD status = 250;
  if (walk_tree(argv[1], copy_entry, &job)) run_interpreter(root, &status);
  if (!walk_tree(root, remove_entry, 0) || !RemoveDirectoryA(root)) return 251;
  return (int)status;
}

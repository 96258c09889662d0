// The floor of any launcher: it starts the application folder's
// php\php.exe on its index.php with the arguments the stub gives it, waits,
// and ends with its exit status (250 when it cannot start). A cached start
// does this and checks its entry; what it takes beyond this is the check.
#include <stdio.h>
#include <windows.h>

#include "plain_copy.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: launch_only APPLICATION-FOLDER\n");
    return 250;
  }
  DWORD status = 250;
  if (!run_interpreter(argv[1], &status)) return 250;
  return (int)status;
}

// Child of the quoting round trip: writes the argument vector that its C
// runtime (msvcrt) split from the command line to the file named by its
// first argument, every argument after it followed by a NUL byte.
#include <stdio.h>
#include <string.h>

// Hand the patterns through as they are: no wildcard expansion.
int _dowildcard = 0;

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  FILE *f = fopen(argv[1], "wb");
  if (!f) return 3;
  for (int i = 2; i < argc; i++) fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
  return fclose(f) == 0 ? 0 : 4;
}

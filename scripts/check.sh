#!/usr/bin/env bash
# The checks the code passes besides its tests: the formatter finds nothing
# to move in the programs' sources, the tests' and the benchmark's; the
# programs call no banned routine and make raw file-system calls only where
# the list below allows them. The build's warnings are the other half
# (VOK_WERROR=ON makes them errors).
set -euo pipefail
cd "$(dirname "$0")/.."
product=$(git ls-files 'common/*.cc' 'common/*.h' 'stub/*.cc' 'stub/*.h' 'devrunner/*.cc' \
          'devrunner/*.h' 'packer/*.cc' 'packer/*.h')
files="$product $(git ls-files 'tests/*.cc' 'tests/*.h' 'bench/*.cc' 'bench/*.h')"
clang-format --dry-run -Werror $files
echo "check: formatting clean"

# Never in the programs: unbounded string routines, a shell, and the ANSI
# file functions, whose best-fit conversion can turn a name into another
# one (a fullwidth backslash into '\'); a path is never formed from a name
# Windows converted.
banned='sprintf vsprintf strcat wcscat gets strtok _popen system( fopen( CreateFileA
FindFirstFileA DeleteFileA CopyFileA MoveFileA MoveFileExA CreateDirectoryA RemoveDirectoryA
GetFileAttributesA SetFileAttributesA'
# The wide file-system calls: made in common/file_system.cc (the gate, on
# paths in the \\?\ form) and in the walk of stub/tree_walk.cc, elsewhere
# only as allowed below.
raw='CreateFileW DeleteFileW RemoveDirectoryW CreateDirectoryW CreateDirectoryExW MoveFileW
MoveFileExW ReplaceFileW FindFirstFileW FindFirstFileExW FindNextFileW SetFileAttributesW
GetFileAttributesW GetFileAttributesExW CopyFileW CopyFileExW CreateHardLinkW CreateSymbolicLinkW
_wfopen _wfsopen _wopen _wremove _wrename _wmkdir _wrmdir SetFileInformationByHandle
GetFileInformationByHandleEx NtCreateFile NtOpenFile'
# file, then the raw calls it may make (* for all).
allowed='
common/file_system.cc *
stub/tree_walk.cc *
stub/sweep.cc GetFileInformationByHandleEx SetFileInformationByHandle
stub/remove_tree.cc SetFileInformationByHandle
stub/extract.cc GetFileAttributesExW
packer/compress_file.cc CreateFileW
'
# Why each file is there:
# - file_system.cc is the gate; tree_walk.cc opens by handle, relative to
#   the folder it holds (NtCreateFile), so that no name on the way can be
#   swapped.
# - sweep.cc reads a look-alike's tag on the handle it opened for its
#   attributes alone, and clears a lock's read-only flag on that very handle.
# - remove_tree.cc clears read-only on the handle it has checked is the
#   listed file, never by name.
# - extract.cc asks a.exe's own size by its full path.
# - compress_file.cc's spill file is temporary, hidden and deleted on close.

# Comments and literals are blanked first (a name in a message or a
# comment is no call); one awk pass reads every file.
awk -v banned="$banned" -v raw="$raw" -v allowed="$allowed" '
BEGIN {
  word = "[A-Za-z0-9_]"
  n = split(banned, b, /[ \n]+/)
  m = split(raw, r, /[ \n]+/)
  k = split(allowed, lines, /\n/)
  for (i = 1; i <= k; i++) {
    c = split(lines[i], f, / +/)
    for (j = 2; j <= c; j++) ok[f[1] " " f[j]] = 1
  }
  failed = 0
}
FNR == 1 { in_block = 0 }
function found(text, name,   at, before, after) {
  while ((at = index(text, name)) > 0) {
    before = at > 1 ? substr(text, at - 1, 1) : ""
    after = substr(text, at + length(name), 1)
    if (before !~ word && (name ~ /\($/ || after !~ word)) return 1
    text = substr(text, at + length(name))
  }
  return 0
}
{
  line = $0; code = ""
  while (line != "") {
    if (in_block) {
      at = index(line, "*/")
      if (!at) { line = ""; break }
      line = substr(line, at + 2); in_block = 0; continue
    }
    if (!match(line, /["\047\/]/)) { code = code line; break }
    code = code substr(line, 1, RSTART - 1)
    ch = substr(line, RSTART, 1); rest = substr(line, RSTART + 1)
    if (ch == "/") {
      nx = substr(rest, 1, 1)
      if (nx == "/") break
      if (nx == "*") { in_block = 1; line = substr(rest, 2); continue }
      code = code "/"; line = rest; continue
    }
    # A literal: skipped up to its unescaped closing quote.
    while (rest != "") {
      c1 = substr(rest, 1, 1)
      if (c1 == "\\") { rest = substr(rest, 3); continue }
      rest = substr(rest, 2)
      if (c1 == ch) break
    }
    code = code " "; line = rest
  }
  for (i = 1; i <= n; i++)
    if (b[i] != "" && found(code, b[i])) {
      printf "%s:%d: banned call %s\n", FILENAME, FNR, b[i]; failed = 1
    }
  for (i = 1; i <= m; i++)
    if (r[i] != "" && !ok[FILENAME " *"] && !ok[FILENAME " " r[i]] && found(code, r[i])) {
      printf "%s:%d: raw file call %s outside the gate (common/file_system.h)\n", FILENAME, FNR, r[i]
      failed = 1
    }
}
END { exit failed }' $product
echo "check: no banned or stray file-system calls"

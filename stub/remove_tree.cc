// Removal of a tree by handle. A name is only ever looked up below the
// handle of a directory that the walk opened itself and checked, so that a
// folder swapped for a link (or renamed away) between the listing and the
// next step can never lead the walk outside: the entry opened under the old
// name is no longer the one the listing named, and is left alone.
#include <stddef.h>
#include <string.h>
#include <windows.h>
#include <winternl.h>

#include "common/file_system.h"
#include "common/removal_retry.h"
#include "common/run_control.h"
#include "stub/tree_walk.h"

namespace {

// A name is opened below a directory's handle only through the native call,
// which every Windows has (documented in winternl.h); it is looked up rather
// than imported so that the programs import from the Win32 libraries alone.
decltype(&NtCreateFile) nt_create_file;
decltype(&NtQueryInformationFile) nt_query_information_file;
decltype(&RtlNtStatusToDosError) status_to_error;

bool have_native_calls() {
  if (nt_create_file) return true;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return false;
  // Through void (*)(), the type that converts to any other function's.
  typedef void (*any_function)();
  status_to_error =
      (decltype(status_to_error))(any_function)GetProcAddress(ntdll, "RtlNtStatusToDosError");
  nt_query_information_file = (decltype(nt_query_information_file))(any_function)GetProcAddress(
      ntdll, "NtQueryInformationFile");
  nt_create_file = (decltype(nt_create_file))(any_function)GetProcAddress(ntdll, "NtCreateFile");
  return nt_create_file && nt_query_information_file && status_to_error;
}

// What the walk may still spend waiting for entries in use, and whether a
// stop of the run ends it.
retry_budget budget;
bool stoppable;

// What a directory is opened with to be listed and checked: others may go on
// using it meanwhile.
const ACCESS_MASK listing_access =
    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
const ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens name (bytes long, not terminated) below parent, or the full NT path
// name when parent is 0, never following a link. INVALID_HANDLE_VALUE on
// failure, with GetLastError() set.
HANDLE open_below(HANDLE parent, const WCHAR *name, size_t bytes, ACCESS_MASK access,
                  ULONG options) {
  if (!have_native_calls()) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text = {(USHORT)bytes, (USHORT)bytes, (PWSTR)name};
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, parent, 0);
  IO_STATUS_BLOCK io;
  HANDLE h;
  NTSTATUS status = nt_create_file(&h, access, &object, &io, /*allocation_size=*/0,
                                   /*attributes=*/0, share_all, FILE_OPEN,
                                   options | FILE_OPEN_REPARSE_POINT, /*ea=*/0, /*ea_size=*/0);
  if (status < 0) {
    SetLastError(status_to_error(status));
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// A \\?\ (or \\.\) path as the NT path it stands for: \??\ and the rest.
// The result, in a buffer of its own, is as long as the path.
const WCHAR *nt_path(const WCHAR *path, size_t *bytes) {
  static WCHAR converted[wide_path_size];
  size_t n = wcslen(path);
  if (n < 4 || path[0] != L'\\' || path[1] != L'\\' || path[3] != L'\\') return 0;
  memcpy(converted, path, (n + 1) * sizeof(WCHAR));
  converted[1] = converted[2] = L'?';
  *bytes = n * sizeof(WCHAR);
  return converted;
}

bool is_link(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether an opened directory's index is the one the listing gave. A file
// system that lists no IDs (0) leaves only the check that it is no link.
bool same_id(unsigned long long opened, unsigned long long listed) {
  return listed == 0 || opened == listed;
}

// Whether dir, opened by open_below, is a plain directory (not a link) whose
// index is listed. Only the index, for the walk's many folders: the
// volume's serial number, which GetFileInformationByHandle reads too, costs
// much more under Wine, and a folder below is on its parent's volume.
bool is_listed_directory(HANDLE dir, unsigned long long listed) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  FILE_INTERNAL_INFORMATION internal;
  IO_STATUS_BLOCK io;
  return GetFileInformationByHandleEx(dir, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         nt_query_information_file(dir, &io, &internal, sizeof internal, FileInternalInformation) >=
             0 &&
         same_id((unsigned long long)internal.IndexNumber.QuadPart, listed);
}

// What an entry opened for deletion must turn out to be.
enum expected_kind { any_file, a_link, the_directory };

// Deletes name below parent (or the NT path name when parent is 0): opens
// it, checks that it is what is expected (for the_directory: a plain
// directory with the index id), marks it for deletion and closes it, trying
// again while Windows says it is only in use for the moment. A name already
// gone counts as deleted. A file, which needs no check, is opened to be
// deleted as it is closed: one call less for each of the many files.
bool delete_below(HANDLE parent, const WCHAR *name, size_t bytes, expected_kind kind,
                  unsigned long long id, unsigned long attributes) {
  ULONG options = kind == any_file        ? FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE
                  : kind == the_directory ? FILE_DIRECTORY_FILE
                                          : 0;
  restart_back_off(&budget);
  for (;;) {
    HANDLE h = open_below(parent, name, bytes, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                          options | FILE_SYNCHRONOUS_IO_NONALERT);
    DWORD error = GetLastError();
    if (h == INVALID_HANDLE_VALUE &&
        (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
      return true;
    if (h != INVALID_HANDLE_VALUE && kind == any_file) {
      CloseHandle(h);
      return true;
    }
    if (h != INVALID_HANDLE_VALUE) {
      // Something else under the name now: not to be deleted.
      bool right = kind == a_link ? is_link(h) : is_listed_directory(h, id);
      FILE_DISPOSITION_INFO disposition = {TRUE};
      bool deleted = right && SetFileInformationByHandle(h, FileDispositionInfo, &disposition,
                                                         sizeof disposition);
      error = GetLastError();
      CloseHandle(h);
      if (!right) return false;
      if (deleted) return true;
    }
    if (!wait_to_retry(&budget, error, attributes)) return false;
  }
}

int remove_entries(HANDLE dir);

// Removes the directory name below parent (or the NT path name when parent is
// 0), which the listing gave the index id, with everything below it. dir,
// when not 0, is that directory, already opened and checked.
int remove_directory(HANDLE parent, const WCHAR *name, size_t bytes, unsigned long long id,
                     unsigned long attributes, HANDLE dir) {
  if (stoppable && run_stopped()) return -1;
  HANDLE opened = 0;
  if (!dir) {
    opened = open_below(parent, name, bytes, listing_access,
                        FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT);
    if (opened == INVALID_HANDLE_VALUE) return -1;
    // A link now, or another directory: the listing named something else.
    if (!is_listed_directory(opened, id)) {
      CloseHandle(opened);
      return -1;
    }
    dir = opened;
  }
  int result = remove_entries(dir);
  if (opened) CloseHandle(opened);
  // An entry left for good keeps the directory: no waiting for it to empty.
  if (result != 0) return -1;
  return delete_below(parent, name, bytes, the_directory, id, attributes) ? 0 : -1;
}

// Room for the listing of a folder of about a hundred names in one call
// (and for one entry of the longest name at least).
const DWORD listing_size = 16384;
static_assert(listing_size >= offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + 256 * sizeof(WCHAR),
              "a listing holds the longest name");

int list_and_remove(HANDLE dir, char *listing);

// Removes every entry of the directory open as dir. Each level of the tree
// has a listing of its own, taken from the heap, not from the stack, which
// a deep tree would exhaust.
int remove_entries(HANDLE dir) {
  char *listing = (char *)HeapAlloc(GetProcessHeap(), 0, listing_size);
  if (!listing) return -1;
  int result = list_and_remove(dir, listing);
  HeapFree(GetProcessHeap(), 0, listing);
  return result;
}

int list_and_remove(HANDLE dir, char *listing) {
  bool failed = false;
  while (GetFileInformationByHandleEx(dir, FileIdBothDirectoryInfo, listing, listing_size)) {
    for (char *p = listing;;) {
      FILE_ID_BOTH_DIR_INFO *entry = (FILE_ID_BOTH_DIR_INFO *)p;
      size_t bytes = entry->FileNameLength;
      unsigned long attributes = entry->FileAttributes;
      switch (removal_for(entry->FileName, bytes / sizeof(WCHAR), attributes)) {
        case removal_skip: break;
        case removal_descend:
          if (remove_directory(dir, entry->FileName, bytes,
                               (unsigned long long)entry->FileId.QuadPart, attributes, 0) != 0)
            failed = true;
          break;
        case removal_delete_file:
          if (!delete_below(dir, entry->FileName, bytes, any_file, 0, attributes)) failed = true;
          break;
        case removal_delete_link:
          if (!delete_below(dir, entry->FileName, bytes, a_link, 0, attributes)) failed = true;
          break;
      }
      if (!entry->NextEntryOffset) break;
      p += entry->NextEntryOffset;
    }
    // A stop leaves the rest for a later sweep.
    if (stoppable && run_stopped()) return -1;
  }
  // A first query that finds nothing at all (no "." either) says so.
  if (GetLastError() != ERROR_NO_MORE_FILES && GetLastError() != ERROR_FILE_NOT_FOUND)
    failed = true;
  return failed ? -1 : 0;
}

}  // namespace

removal removal_for(const WCHAR *name, size_t units, unsigned long attributes) {
  if (name[0] == L'.' && (units == 1 || (units == 2 && name[1] == L'.'))) return removal_skip;
  // A junction or symbolic link: remove the link, never what it points at.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return removal_delete_link;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? removal_descend : removal_delete_file;
}

HANDLE open_tree(const WCHAR *path) {
  size_t bytes;
  const WCHAR *name = nt_path(path, &bytes);
  if (!name) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return open_below(0, name, bytes, listing_access,
                    FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT);
}

bool plain_directory_id(HANDLE dir, dir_id *id) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandleEx(dir, FileAttributeTagInfo, &tag, sizeof tag) ||
      !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !GetFileInformationByHandle(dir, &info))
    return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow;
  return true;
}

// Wine differs from Windows here: it follows a Unix symbolic link even when
// told not to, and deleting what it opened deletes the link's target. It
// lists a link to a directory as a reparse point (so the opened entry, a
// plain directory, is not what the listing named and stays) and one to a
// file as a plain file, which Windows never does. Only the Linux side can
// plant such links (Wine's own CreateSymbolicLink makes none), so the rules
// stay the Windows ones.
int remove_open_tree(HANDLE dir, const WCHAR *path, unsigned long retry_ms, bool stop) {
  budget = make_retry_budget(retry_ms);
  stoppable = stop;
  size_t bytes;
  const WCHAR *name = nt_path(path, &bytes);
  dir_id id;
  if (!name || !plain_directory_id(dir, &id)) return -1;
  return remove_directory(0, name, bytes, id.index, FILE_ATTRIBUTE_DIRECTORY, dir);
}

bool remove_open_directory_if_empty(HANDLE dir, const WCHAR *path) {
  budget = make_retry_budget(0);
  size_t bytes;
  const WCHAR *name = nt_path(path, &bytes);
  dir_id id;
  // Deleting a directory that is not empty fails: nothing in it is touched.
  return name && plain_directory_id(dir, &id) &&
         delete_below(0, name, bytes, the_directory, id.index, FILE_ATTRIBUTE_DIRECTORY);
}

int remove_tree(const char *directory, unsigned long retry_ms) {
  static WCHAR path[wide_path_size];
  if (!prefixed_path(directory, path)) return -1;
  HANDLE dir = open_tree(path);
  if (dir == INVALID_HANDLE_VALUE) return -1;
  int result = remove_open_tree(dir, path, retry_ms, /*stoppable=*/false);
  CloseHandle(dir);
  return result;
}

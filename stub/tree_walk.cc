// The walk of a tree by handle: relative native opens that never follow a
// link, listings by file ID read whole, and the one check that an entry
// opened is the directory its parent's listing named.
#include "stub/tree_walk.h"

#include <string.h>
#include <windows.h>
#include <winternl.h>

#include "common/file_system.h"

namespace {

// Not in winternl.h; documented for drivers (ZwQueryDirectoryFile).
typedef NTSTATUS(NTAPI *query_directory_call)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID,
                                              PIO_STATUS_BLOCK, PVOID, ULONG,
                                              FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING,
                                              BOOLEAN);

// The native calls, every one of which every Windows has, looked up once
// rather than imported so that the programs import from the Win32
// libraries alone.
struct native_calls {
  decltype(&NtCreateFile) create_file;
  decltype(&NtQueryInformationFile) query_information;
  query_directory_call query_directory;
  decltype(&RtlNtStatusToDosError) status_to_error;
};

const native_calls *native() {
  static native_calls calls;
  static bool resolved, complete;
  if (resolved) return complete ? &calls : 0;
  resolved = true;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return 0;
  // Through void (*)(), the type that converts to any other function's.
  typedef void (*any_function)();
  calls.create_file =
      (decltype(calls.create_file))(any_function)GetProcAddress(ntdll, "NtCreateFile");
  calls.query_information = (decltype(calls.query_information))(any_function)GetProcAddress(
      ntdll, "NtQueryInformationFile");
  calls.query_directory =
      (query_directory_call)(any_function)GetProcAddress(ntdll, "NtQueryDirectoryFile");
  calls.status_to_error =
      (decltype(calls.status_to_error))(any_function)GetProcAddress(ntdll, "RtlNtStatusToDosError");
  complete = calls.create_file && calls.query_information && calls.query_directory &&
             calls.status_to_error;
  return complete ? &calls : 0;
}

const NTSTATUS no_more_files = (NTSTATUS)0x80000006L;
const NTSTATUS no_such_file = (NTSTATUS)0xC000000FL;

bool failed(NTSTATUS status) {
  if (status >= 0) return false;
  SetLastError(native()->status_to_error(status));
  return true;
}

const ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const ACCESS_MASK listing_access =
    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
const ULONG directory_options = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;

// The listing buffer: large, so that a folder of a few hundred names takes
// one call and its end a second. Each level copies what it got into a block
// of its own, so that the depth costs only what the listings hold.
// Static, as converted below (too large for the stack); the main thread's
// alone: only it walks and removes, the handlers wait for it.
const ULONG scratch_size = 65536;
alignas(8) char scratch[scratch_size];

static_assert(scratch_size >=
                  offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName) + 256 * sizeof(WCHAR),
              "a listing holds the longest name");

// The entries of one batch (got bytes at batch) chain within it: the offset
// of the last one, or -1 when a length runs outside.
long last_entry(const char *batch, size_t got) {
  const size_t head = offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName);
  for (size_t at = 0;;) {
    const FILE_ID_FULL_DIR_INFORMATION *info = (const FILE_ID_FULL_DIR_INFORMATION *)(batch + at);
    if (at + head > got || at + head + info->FileNameLength > got) return -1;
    if (!info->NextEntryOffset) return (long)at;
    if (info->NextEntryOffset % 8) return -1;
    at += info->NextEntryOffset;
  }
}

// Reads the whole listing of dir into *block (0 when nothing is listed), as
// one chain of entries. False, with GetLastError() set, when it fails.
bool read_listing(HANDLE dir, char **block) {
  *block = 0;
  size_t used = 0;
  long last = -1;
  for (;;) {
    IO_STATUS_BLOCK io;
    NTSTATUS status = native()->query_directory(dir, 0, 0, 0, &io, scratch, scratch_size,
                                                FileIdFullDirectoryInformation, FALSE, 0, FALSE);
    // A first query that finds nothing at all (no "." either) says so.
    if (status == no_more_files || status == no_such_file) return true;
    size_t got = io.Information;
    long tail = failed(status) ? -1 : last_entry(scratch, got);
    size_t at = (used + 7) & ~(size_t)7;
    char *grown = tail < 0 ? 0
                  : *block ? (char *)HeapReAlloc(GetProcessHeap(), 0, *block, at + got)
                           : (char *)HeapAlloc(GetProcessHeap(), 0, at + got);
    if (!grown) {
      if (status >= 0) SetLastError(tail < 0 ? ERROR_INVALID_DATA : ERROR_NOT_ENOUGH_MEMORY);
      if (*block) HeapFree(GetProcessHeap(), 0, *block);
      *block = 0;
      return false;
    }
    *block = grown;
    memcpy(grown + at, scratch, got);
    if (last >= 0)
      ((FILE_ID_FULL_DIR_INFORMATION *)(grown + last))->NextEntryOffset =
          (ULONG)(at - (size_t)last);
    last = (long)at + tail;
    used = at + got;
  }
}

listed_entry as_listed(const FILE_ID_FULL_DIR_INFORMATION *info) {
  listed_entry entry = {
      info->FileAttributes,  info->EndOfFile.QuadPart, info->LastWriteTime.QuadPart,
      info->FileId.QuadPart, info->FileName,           info->FileNameLength / sizeof(WCHAR)};
  return entry;
}

bool is_dots(const listed_entry *entry) {
  const WCHAR *name = entry->name;
  size_t n = entry->name_length;
  return name[0] == L'.' && (n == 1 || (n == 2 && name[1] == L'.'));
}

// Set by a visitor's step_stop: the walk ends at once.
bool walk_stopped;

bool walk_level(HANDLE dir, const tree_visitor *visitor, int depth);

// Walks the directory that entry of parent's listing names, when it is
// still that one.
bool descend(HANDLE parent, const listed_entry *entry, const tree_visitor *visitor, int depth) {
  if (depth > walk_depth_limit) return false;
  HANDLE dir = open_below(parent, entry->name, entry->name_length * sizeof(WCHAR),
                          listing_access | visitor->directory_access,
                          visitor->share_delete ? share_all : FILE_SHARE_READ | FILE_SHARE_WRITE,
                          directory_options);
  if (dir == INVALID_HANDLE_VALUE) return false;
  bool ok = is_listed_directory(dir, (unsigned long long)entry->file_id) &&
            walk_level(dir, visitor, depth) &&
            (!visitor->leave || visitor->leave(visitor->context, parent, dir, entry));
  CloseHandle(dir);
  return ok;
}

bool walk_level(HANDLE dir, const tree_visitor *visitor, int depth) {
  char *block;
  if (!read_listing(dir, &block)) return false;
  bool complete = true;
  for (char *p = block; p && !walk_stopped;) {
    const FILE_ID_FULL_DIR_INFORMATION *info = (const FILE_ID_FULL_DIR_INFORMATION *)p;
    listed_entry entry = as_listed(info);
    if (entry.name_length && !is_dots(&entry)) {
      visit_step step = visitor->visit(visitor->context, dir, &entry);
      if (step == step_stop) walk_stopped = true;
      bool ok =
          step == step_next || (step == step_descend && descend(dir, &entry, visitor, depth + 1));
      if (!ok) complete = false;
      if (!ok && !visitor->keep_going) break;
    }
    p = info->NextEntryOffset ? p + info->NextEntryOffset : 0;
  }
  if (block) HeapFree(GetProcessHeap(), 0, block);
  return complete && !walk_stopped;
}

// The parent of an NT path: up to its last separator, which a drive's root
// keeps ("\??\C:\"). False for a path with no parent to list.
bool split_parent(const WCHAR *name, size_t units, size_t *parent_units, size_t *leaf_at) {
  size_t k = units;
  while (k > 0 && name[k - 1] != L'\\') k--;
  if (k < 2 || k == units) return false;
  *leaf_at = k;
  *parent_units = name[k - 2] == L':' ? k : k - 1;
  return true;
}

// The entry of the parent's listing that names the NT path name: one query
// of the parent with the last name as its pattern (no name of a path holds
// a wildcard), as FindFirstFile does but without its information levels.
bool listed_by_parent(const WCHAR *name, size_t bytes, FILE_ID_FULL_DIR_INFORMATION *info,
                      ULONG size) {
  size_t parent_units, leaf_at, units = bytes / sizeof(WCHAR);
  if (!split_parent(name, units, &parent_units, &leaf_at)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  HANDLE parent = open_below(0, name, parent_units * sizeof(WCHAR),
                             FILE_LIST_DIRECTORY | SYNCHRONIZE, share_all, directory_options);
  if (parent == INVALID_HANDLE_VALUE) return false;
  size_t leaf_bytes = (units - leaf_at) * sizeof(WCHAR);
  // The native calls only read the names they are given: UNICODE_STRING
  // merely has no const form.
  UNICODE_STRING pattern = {(USHORT)leaf_bytes, (USHORT)leaf_bytes,
                            const_cast<PWSTR>(name + leaf_at)};
  IO_STATUS_BLOCK io;
  NTSTATUS status = native()->query_directory(parent, 0, 0, 0, &io, info, size,
                                              FileIdFullDirectoryInformation, TRUE, &pattern, TRUE);
  CloseHandle(parent);
  return !failed(status);
}

}  // namespace

HANDLE open_below(HANDLE parent, const WCHAR *name, size_t bytes, ACCESS_MASK access, ULONG share,
                  ULONG options) {
  if (!native() || bytes > 0xfffe) {
    SetLastError(native() ? ERROR_FILENAME_EXCED_RANGE : ERROR_PROC_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING text = {(USHORT)bytes, (USHORT)bytes, const_cast<PWSTR>(name)};
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, parent, 0);
  IO_STATUS_BLOCK io;
  HANDLE h;
  NTSTATUS status = native()->create_file(&h, access, &object, &io, /*allocation_size=*/0,
                                          /*attributes=*/0, share, FILE_OPEN,
                                          options | FILE_OPEN_REPARSE_POINT, /*ea=*/0,
                                          /*ea_size=*/0);
  return failed(status) ? INVALID_HANDLE_VALUE : h;
}

HANDLE open_entry_below(HANDLE parent, const listed_entry *entry, ACCESS_MASK access,
                        ULONG options) {
  return open_below(parent, entry->name, entry->name_length * sizeof(WCHAR), access, share_all,
                    options | FILE_SYNCHRONOUS_IO_NONALERT);
}

bool entry_attributes(HANDLE h, DWORD *attributes) {
  FILE_ATTRIBUTE_TAG_INFORMATION tag;
  IO_STATUS_BLOCK io;
  if (!native() ||
      failed(native()->query_information(h, &io, &tag, sizeof tag, FileAttributeTagInformation)))
    return false;
  *attributes = tag.FileAttributes;
  return true;
}

bool entry_index(HANDLE h, unsigned long long *index) {
  FILE_INTERNAL_INFORMATION internal;
  IO_STATUS_BLOCK io;
  if (!native() || failed(native()->query_information(h, &io, &internal, sizeof internal,
                                                      FileInternalInformation)))
    return false;
  *index = (unsigned long long)internal.IndexNumber.QuadPart;
  return true;
}

// Only the index, for the walk's many folders: the volume's serial number,
// which GetFileInformationByHandle reads too, costs much more under Wine,
// and a folder below is on its parent's volume.
bool is_listed_directory(HANDLE h, unsigned long long listed) {
  DWORD attributes;
  unsigned long long index;
  return entry_attributes(h, &attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && entry_index(h, &index) &&
         (listed == 0 || index == listed);
}

const WCHAR *nt_path(const WCHAR *path, size_t *bytes) {
  static WCHAR converted[wide_path_size];
  size_t n = wcslen(path);
  if (n < 4 || path[0] != L'\\' || path[1] != L'\\' || path[3] != L'\\') return 0;
  memcpy(converted, path, (n + 1) * sizeof(WCHAR));
  converted[1] = converted[2] = L'?';
  *bytes = n * sizeof(WCHAR);
  return converted;
}

bool walk_open_tree(HANDLE dir, const tree_visitor *visitor) {
  walk_stopped = false;
  return native() && walk_level(dir, visitor, 0);
}

HANDLE open_plain_directory(const WCHAR *path, ACCESS_MASK access, ULONG share) {
  size_t bytes;
  const WCHAR *name = nt_path(path, &bytes);
  if (!name) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  // Opened first: held without delete sharing, the name then stays its.
  HANDLE h = open_below(0, name, bytes, listing_access | access, share, directory_options);
  if (h == INVALID_HANDLE_VALUE) return h;
  alignas(8) char listed[offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName) + 256 * sizeof(WCHAR)];
  FILE_ID_FULL_DIR_INFORMATION *info = (FILE_ID_FULL_DIR_INFORMATION *)listed;
  bool plain;
  if (listed_by_parent(name, bytes, info, sizeof listed))
    plain = (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            is_listed_directory(h, (unsigned long long)info->FileId.QuadPart);
  else
    // A parent the user may not list: Windows honours FILE_OPEN_REPARSE_POINT,
    // so the handle's own check says it all (Wine keeps no DACL to refuse).
    plain = GetLastError() == ERROR_ACCESS_DENIED && is_listed_directory(h, 0);
  if (plain) return h;
  CloseHandle(h);
  SetLastError(ERROR_BAD_PATHNAME);
  return INVALID_HANDLE_VALUE;
}

HANDLE open_tree(const WCHAR *path) { return open_plain_directory(path, 0, share_all); }

bool plain_directory_id(HANDLE dir, dir_id *id) {
  DWORD attributes;
  BY_HANDLE_FILE_INFORMATION info;
  if (!entry_attributes(dir, &attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !GetFileInformationByHandle(dir, &info))
    return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (unsigned long long)info.nFileIndexHigh << 32 | info.nFileIndexLow;
  return true;
}

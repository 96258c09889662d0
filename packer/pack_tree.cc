#include <io.h>
#include <string.h>

#include "common/console.h"
#include "common/contained_name.h"
#include "common/file_system.h"
#include "common/payload.h"
#include "packer/compress_file.h"
#include "packer/packer.h"
#include "packer/payload_writer.h"

namespace {

// Both are filled and written out before the walk goes a level deeper, so
// one of each serves the whole walk.
unsigned char name_field[name_field_size];
unsigned char copy_buffer[copy_buffer_size];

// The largest file a length word can describe.
const long long largest_file = 0x7FFFFFFF;

// Prints the line that names the entry (name in directory, or directory
// itself when name is null) and why it stops the walk, and keeps its walk
// path for the final message. listed, when given, is the name as Windows
// lists it: the line shows it so, where name may be only its display form.
pack_outcome refuse(pack_job *job, const char *directory, const char *name, const char *why,
                    pack_outcome outcome, const WCHAR *listed = 0) {
  // failed_entry holds any directory path, a backslash and any listing name.
  size_t n = strlen(directory);
  memcpy(job->failed_entry, directory, n + 1);
  if (name) {
    job->failed_entry[n] = '\\';
    strcpy(job->failed_entry + n + 1, name);
  }
  if (listed) {
    console_print("  ! %s\\", directory);
    console_print_wide(listed);
    console_print(" (%s)\n", why);
  } else {
    console_print("  ! %s (%s)\n", job->failed_entry, why);
  }
  return outcome;
}

// Length word and name field. The field is cleared behind the text, so the
// same tree always gives the same bytes.
bool write_header(pack_job *job, long length, const char *text) {
  unsigned char word[length_word_size];
  put_length_word(word, length);
  memset(name_field, 0, sizeof name_field);
  memcpy(name_field, text, strlen(text));  // the walk keeps every text below name_field_size
  return payload_write(job, word, sizeof word) && payload_write(job, name_field, sizeof name_field);
}

// Copies exactly length bytes of in behind the header, in pieces of at most
// copy_piece_size bytes.
pack_outcome copy_contents(pack_job *job, FILE *in, long length, const char **why) {
  while (length > 0) {
    size_t piece = (unsigned long)length > copy_piece_size ? copy_piece_size : (size_t)length;
    size_t got = fread(copy_buffer, 1, piece, in);
    if (got > 0 && !payload_write(job, copy_buffer, got)) return pack_not_written;
    if (got < piece) {
      // A file that ends early leaves the payload short of its length word.
      if (ferror(in)) {
        *why = "cannot be read";
        return pack_entry_failed;
      }
      *why = "shorter than its size";
      return pack_not_written;
    }
    length -= (long)got;
  }
  return pack_done;
}

// The compressed record of length bytes of in, listed with the bytes it
// takes behind its name field.
pack_outcome pack_compressed(pack_job *job, FILE *in, long length, const char *text,
                             const char **why) {
  compressed_contents contents;
  pack_outcome outcome = compress_contents(in, length, &contents, why);
  if (outcome != pack_done) return outcome;
  if (!write_header(job, compressed_marker, text) || !write_compressed_contents(job, &contents))
    return pack_not_written;
  long long stored = compressed_header_size + (long long)contents.body;
  job->contents_total += length;
  job->stored_total += stored;
  console_print("  + %s (%ld -> %lld)\n", text, length, stored);
  return pack_done;
}

// Stores the file at walk_path (job->wide_path as Windows holds it), which
// lies in directory under name.
pack_outcome pack_file(pack_job *job, const char *walk_path, const char *directory,
                       const char *name) {
  FILE *in = open_file(job->wide_path, "rb");
  if (!in) return refuse(job, directory, name, "cannot be opened", pack_entry_failed);
  // Measured on the open file: a size taken from the listing may be stale.
  // One size query, not the three seeks of _filelengthi64: with thousands
  // of small files those seeks alone cost several percent of the packing.
  LARGE_INTEGER length;
  HANDLE handle = (HANDLE)_get_osfhandle(_fileno(in));
  long long size = GetFileSizeEx(handle, &length) ? length.QuadPart : -1;
  const char *why = 0;
  pack_outcome outcome = pack_done;
  if (size < 0) {
    why = "cannot be read";
    outcome = pack_entry_failed;
  } else if (size > largest_file) {
    why = "2 GiB or more";
    outcome = pack_entry_failed;
  } else {
    // The file's name text is its walk path without the folder name.
    const char *text = walk_path + folder_name_length;
    if (job->compress)
      outcome = pack_compressed(job, in, (long)size, text, &why);
    else if (!write_header(job, (long)size, text))
      outcome = pack_not_written;
    else
      outcome = copy_contents(job, in, (long)size, &why);
    if (outcome == pack_done && !job->compress) console_print("  + %s (%ld)\n", text, (long)size);
  }
  fclose(in);
  if (why) return refuse(job, directory, name, why, outcome);
  return outcome;
}

// Why pack_level refuses a name the stub would refuse or Win32 would change.
const char *fault_text(name_fault fault) {
  switch (fault) {
    case name_fine: break;
    case name_empty: return "empty name";
    case name_dots_only: return "only dots and blanks";
    case name_device: return "a device name for Windows";
    case name_not_plain: return "a character no file name holds: one of : / < > \" | ? *";
    case name_trimmed: return "Windows drops its trailing dots and blanks";
    case name_too_deep:
    case name_too_long: break;  // for --data only
  }
  return "";
}

// Refuses name (listed in directory) when the stub would refuse it, Win32
// would change it, or an earlier name of the same folder is the same file
// for Windows; pack_done otherwise.
pack_outcome check_name(pack_job *job, folded_names *names, const char *directory, const char *name,
                        const WIN32_FIND_DATAW *entry) {
  name_fault fault = component_fault(name, strlen(name));
  if (fault != name_fine) return refuse(job, directory, name, fault_text(fault), pack_entry_failed);
  const WCHAR *clash;
  bool by_short_name;
  if (!add_folded_name(names, entry->cFileName, entry->cAlternateFileName, &clash, &by_short_name))
    return refuse(job, directory, name, "out of memory", pack_entry_failed);
  if (!clash) return pack_done;
  // The earlier name passed the same exact conversion.
  char other[2 * MAX_PATH], why[3 * MAX_PATH];
  if (!exact_ansi(clash, other, sizeof other) ||
      !join_pieces(why, sizeof why, "the same file as ", other,
                   by_short_name ? " for Windows, by an 8.3 short name" : " for Windows"))
    strcpy(why, "the same file as another for Windows");
  return refuse(job, directory, name, why, pack_entry_failed);
}

bool is_dot_or_dot_dot(const WCHAR *name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// Appends text to job->wide_path, which holds len units; false when too long.
bool append_wide(pack_job *job, size_t len, const WCHAR *text) {
  size_t n = wcslen(text);
  if (len + n > (size_t)wide_path_size - 1) return false;
  memcpy(job->wide_path + len, text, (n + 1) * sizeof(WCHAR));
  return true;
}

// pack_tree for the directory that job->wide_path holds (wide_len units).
pack_outcome pack_level(pack_job *job, const char *directory, size_t wide_len) {
  // The walk path of each entry. A file's name text drops the folder name,
  // so its walk path may be that much longer than a directory's.
  char path[name_field_size + folder_name_length];
  if (!append_wide(job, wide_len, L"\\*")) return pack_no_folder;
  WIN32_FIND_DATAW entry;
  HANDLE listing = first_listed(job->wide_path, &entry);
  job->wide_path[wide_len] = L'\0';
  if (listing == INVALID_HANDLE_VALUE) return pack_no_folder;
  pack_outcome outcome = pack_done;
  // Every name of this folder so far, so that two Windows takes for one
  // file are refused, not written one over the other by the stub.
  folded_names names;
  memset(&names, 0, sizeof names);
  do {
    if (is_dot_or_dot_dot(entry.cFileName)) continue;
    // A listing name holds at most MAX_PATH - 1 units, two bytes each at most.
    char name[2 * MAX_PATH];
    if (!exact_ansi(entry.cFileName, name, sizeof name)) {
      // Its best-fit form could be another entry's name, or "..".
      display_form(entry.cFileName, name, sizeof name);
      outcome = refuse(job, directory, name, "name not in the ANSI code page", pack_entry_failed,
                       entry.cFileName);
    } else if ((outcome = check_name(job, &names, directory, name, &entry)) != pack_done) {
      // Refused, with its line.
    } else if (!join_pieces(path, sizeof path, directory, "\\", name) ||
               ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                strlen(path) >= (size_t)name_field_size) ||
               !append_wide(job, wide_len, L"\\") ||
               !append_wide(job, wide_len + 1, entry.cFileName)) {
      outcome = refuse(job, directory, name, "path too long", pack_entry_failed);
    } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A directory's record carries its walk path and comes before
      // everything inside it.
      if (!write_header(job, directory_marker, path)) {
        outcome = pack_not_written;
      } else {
        outcome = pack_level(job, path, wcslen(job->wide_path));
        if (outcome == pack_no_folder)
          outcome = refuse(job, directory, name, "cannot be listed", pack_entry_failed);
      }
    } else {
      outcome = pack_file(job, path, directory, name);
    }
    job->wide_path[wide_len] = L'\0';
  } while (outcome == pack_done && next_listed(listing, &entry));
  // A listing that breaks off before its end would leave entries out.
  if (outcome == pack_done && GetLastError() != ERROR_NO_MORE_FILES)
    outcome = refuse(job, directory, 0, "cannot be listed", pack_entry_failed);
  FindClose(listing);
  free_folded_names(&names);
  return outcome;
}

// The contents' bytes against what their records take, in tenths of a
// percent: "  ~ 36700160 -> 14680064 (40.0 %)".
void print_ratio(const pack_job *job) {
  long long tenths = job->contents_total > 0 ? job->stored_total * 1000 / job->contents_total : 0;
  console_print("  ~ %lld -> %lld (%lld.%lld %%)\n", job->contents_total, job->stored_total,
                tenths / 10, tenths % 10);
}

}  // namespace

pack_outcome pack_tree(pack_job *job, const char *directory) {
  pack_outcome outcome = pack_no_folder;
  if (prefixed_path(directory, job->wide_path))
    outcome = pack_level(job, directory, wcslen(job->wide_path));
  if (outcome == pack_no_folder) {
    DWORD attributes = file_attributes(directory);
    if (attributes == INVALID_FILE_ATTRIBUTES)
      console_print(
          "  ! %s (not found: make a folder %s beside vok.exe that holds index.php "
          "and php\\php.exe)\n",
          directory, directory);
    else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
      console_print("  ! %s (a file, not a folder: the application goes into a folder %s)\n",
                    directory, directory);
    else
      console_print("  ! %s (cannot be listed: allow yourself to read it)\n", directory);
  }
  if (outcome == pack_done && job->compress) print_ratio(job);
  return outcome;
}

// pkvok: builds "a.exe" from the stub "vok.exe" and the application folder
// "pack" of the current directory, by appending a record for every directory
// and file below the folder to a copy of the stub.
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "common/command_line.h"
#include "common/console.h"
#include "common/file_system.h"
#include "common/messages.h"
#include "common/payload.h"
#include "packer/application_id.h"
#include "packer/interpreter_check.h"
#include "packer/open_failure.h"
#include "packer/options.h"
#include "packer/packer.h"
#include "packer/payload_hash.h"
#include "packer/resources.h"
#include "packer/stub_image.h"

namespace {

const char stub_file[] = "vok.exe";
const char packed_file[] = "a.exe";
const char dashes[] = "--------------------------------\n";

// A fresh copy of the stub, open for appending, or null. A failed copy
// must never leave an older a.exe to append a second payload to.
FILE *open_stub_copy() {
  if (!copy_file(stub_file, packed_file)) {
    print_open_failure(packed_file, GetLastError(), "cannot be created in this folder");
    return 0;
  }
  // The copy takes vok.exe's attributes along, a read-only bit too.
  set_file_attributes(packed_file, FILE_ATTRIBUTE_NORMAL);
  FILE *out = open_file(packed_file, "r+b");
  if (!out) print_open_failure(packed_file, GetLastError(), "cannot be created in this folder");
  // A vok.exe replaced since it was read would not be the stub checked.
  if (out && (fseeko64(out, 0, SEEK_END) != 0 || ftello64(out) != stub_size)) {
    fclose(out);
    out = 0;
  }
  return out;
}

// Reads vok.exe and makes in its image every change the options ask for,
// before a.exe is touched. pack_done, or why not with its line printed:
// pack_not_created for a stub pkvok cannot use, pack_bad_resource for an
// icon or version resource that cannot go in (shown names it).
pack_outcome prepare_stub(const pack_options *options, stub_image *stub, payload_hash *hash,
                          char *shown, size_t size) {
  if (!say_if_unreadable(stub_file,
                         "not found: copy the stub vok.exe, as built, into this folder") ||
      !load_stub(stub_file, stub))
    return pack_not_created;
  if (wants_settings(options)) {
    // SHA-256 is the cached tree's key: only --cache pays for it.
    const char *why = 0;
    if (!find_settings_block(stub))
      why = "no settings block: a stub of an earlier release";
    else if (!payload_hash_start(hash, /*with_sha256=*/options->cache))
      why = "no SHA-256 on this system";
    if (why) {
      console_print("  ! %s (%s)\n", stub_file, why);
      return pack_not_created;
    }
    // The block is filled in once the payload is written.
    stub->changed = true;
  }
  if (options->windowed) set_subsystem(stub, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  if (wants_resources(options) && !prepare_resources(stub, options, shown, size))
    return pack_bad_resource;
  return pack_done;
}

// Ends the listing, closes a.exe and prints its size. A failed flush or
// close means a.exe does not hold all that was written.
// a.exe may grow past what a long holds.
pack_outcome close_packed(FILE *out, pack_outcome outcome) {
  console_print(dashes);
  if (fflush(out) != 0 && outcome == pack_done) outcome = pack_not_written;
  fpos_t size = 0;
  fgetpos(out, &size);
  if (fclose(out) != 0 && outcome == pack_done) outcome = pack_not_written;
  console_print("  = a.exe (%lld)\n", size);
  return outcome;
}

// The settings block filled from the options, for the payload just written
// and summed by hash. False when a sum or the identity cannot be had.
bool make_settings(const pack_options *options, long long payload_length, payload_hash *hash,
                   pack_settings *settings) {
  memset(settings, 0, sizeof *settings);
  settings->magic = settings_magic;
  settings->version = settings_version;
  settings->size = sizeof *settings;
  if (options->cache) settings->flags |= setting_cache;
  if (options->compress) settings->flags |= setting_compress;
  if (options->quiet) settings->flags |= setting_quiet;
  if (options->windowed) settings->flags |= setting_windowed;
  if (options->verify) settings->flags |= setting_verify;
  settings->wait = options->wait;
  settings->messages = options->messages;
  // Checked by the option parser: the name and its NUL fit.
  if (options->data) wcscpy((WCHAR *)settings->data_name, options->data);
  settings->payload_length = (unsigned long long)payload_length;
  if (!payload_hash_finish(hash, settings->payload_sha256, &settings->payload_xxh64)) return false;
  return application_id(options, settings->application_id);
}

// Reads the command line; false, with the line that says why printed, when
// pkvok is not to pack.
bool read_options(pack_options *options, pack_outcome *outcome, const char **bad_word) {
  WCHAR **argv;
  int argc = own_arguments(&argv);
  options_failure failure;
  options_result result = parse_options(argc, argv, options, &failure);
  if (result == options_ok) return true;
  print_options_failure(&failure, result);
  // Static, as the programs' text buffers are; pkvok has only its main thread.
  static char shown[2 * MAX_PATH];
  display_form(failure.bad, shown, sizeof shown);
  *bad_word = shown;
  *outcome = pack_bad_option;
  return false;
}

void print_outcome(pack_outcome outcome, const char *failed_entry) {
  switch (outcome) {
    case pack_done: console_print(MSG_PACK_DONE, folder_name); break;
    case pack_not_created: console_print(MSG_PACK_NOT_CREATED); break;
    case pack_no_folder: console_print(MSG_PACK_NO_FOLDER, folder_name); break;
    case pack_entry_failed: console_print(MSG_PACK_ENTRY_FAILED, failed_entry); break;
    case pack_not_written: console_print(MSG_PACK_NOT_WRITTEN); break;
    case pack_bad_option: console_print(MSG_PACK_BAD_OPTION, failed_entry); break;
    case pack_bad_resource: console_print(MSG_PACK_ENTRY_FAILED, failed_entry); break;
  }
}

}  // namespace

int main() {
  print_banner("ZEVEV");
  static pack_job job;
  static pack_options options;
  pack_outcome outcome = pack_not_created;
  const char *failed_entry = job.failed_entry;
  // A command line pkvok cannot follow touches nothing, an older a.exe neither.
  if (!read_options(&options, &outcome, &failed_entry)) {
    print_outcome(outcome, failed_entry);
    console_flush();
    return outcome;
  }
  if (options.help) {
    print_usage();
    console_flush();
    return pack_done;
  }
  job.compress = options.compress;
  static stub_image stub;
  static payload_hash hash;
  static pe_sum payload_sum;
  outcome = prepare_stub(&options, &stub, &hash, job.failed_entry, sizeof job.failed_entry);
  // A refused icon or text leaves an older a.exe as it was.
  bool keep_older = outcome == pack_bad_resource;
  if (outcome == pack_done) job.out = open_stub_copy();
  if (job.out) {
    // What pkvok changes carries the checksum of the whole a.exe; with the
    // payload's sums, it is summed on their thread.
    if (stub.changed) job.payload_sum = &payload_sum;
    if (stub.settings_at >= 0) {
      job.hash = &hash;
      payload_hash_read_back(&hash, &payload_sum, job.out, packed_file, stub_size);
    }
    console_print("\n%s", dashes);
    outcome = pack_tree(&job, folder_name);
    if (outcome == pack_done && stub.settings_at >= 0) {
      fpos_t end = 0;
      fgetpos(job.out, &end);
      pack_settings settings;
      if (make_settings(&options, end - stub_size, &hash, &settings))
        put_settings_block(&stub, &settings);
      else
        outcome = pack_not_written;
    }
    // Last: the checksum covers the block.
    if (outcome == pack_done && stub.changed && !write_stub_part(job.out, &stub, &payload_sum))
      outcome = pack_not_written;
    outcome = close_packed(job.out, outcome);
  } else if (outcome == pack_done) {
    outcome = pack_not_created;
  }
  if (outcome == pack_done) check_interpreter(folder_name);
  print_outcome(outcome, failed_entry);
  // An a.exe that does not hold the whole tree is no use to anyone.
  if (outcome != pack_done && !keep_older) delete_file(packed_file);
  console_flush();
  return outcome;
}

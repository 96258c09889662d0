// pkvok: builds "a.exe" from the stub "vok.exe" and the application folder
// "pack" of the current directory, by appending a record for every directory
// and file below the folder to a copy of the stub.
#include <stdio.h>
#include <windows.h>

#include "common/console.h"
#include "common/file_system.h"
#include "common/messages.h"
#include "common/payload.h"
#include "packer/packer.h"

namespace {

const char stub_file[] = "vok.exe";
const char packed_file[] = "a.exe";
const char dashes[] = "--------------------------------\n";

// A fresh copy of the stub, open for appending, or null. A failed copy
// must never leave an older a.exe to append a second payload to.
FILE *open_stub_copy() {
  if (!copy_file(stub_file, packed_file)) return 0;
  // The copy takes vok.exe's attributes along, a read-only bit too.
  set_file_attributes(packed_file, FILE_ATTRIBUTE_NORMAL);
  FILE *out = open_file(packed_file, "r+b");
  if (out && fseek(out, 0, SEEK_END) != 0) {
    fclose(out);
    out = 0;
  }
  return out;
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
  console_print("  = a.exe (%lld)\n", (long long)size);
  return outcome;
}

void print_outcome(pack_outcome outcome, const char *failed_entry) {
  switch (outcome) {
    case pack_done: console_print(MSG_PACK_DONE, folder_name); break;
    case pack_not_created: console_print(MSG_PACK_NOT_CREATED); break;
    case pack_no_folder: console_print(MSG_PACK_NO_FOLDER, folder_name); break;
    case pack_entry_failed: console_print(MSG_PACK_ENTRY_FAILED, failed_entry); break;
    case pack_not_written: console_print(MSG_PACK_NOT_WRITTEN); break;
  }
}

}  // namespace

int main() {
  print_banner("ZEVEV");
  static pack_job job;
  pack_outcome outcome = pack_not_created;
  job.out = open_stub_copy();
  if (job.out) {
    console_print("\n%s", dashes);
    outcome = close_packed(job.out, pack_tree(&job, folder_name));
  }
  print_outcome(outcome, job.failed_entry);
  // An a.exe that does not hold the whole tree is no use to anyone.
  if (outcome != pack_done) delete_file(packed_file);
  console_flush();
  return outcome;
}

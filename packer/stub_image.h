#ifndef VOK_PACKER_STUB_IMAGE_H
#define VOK_PACKER_STUB_IMAGE_H

#include <stdio.h>
#include <windows.h>

#include "common/payload.h"
#include "common/pe_image.h"
#include "common/settings.h"
#include "packer/pe_checksum.h"

// pkvok's copy of vok.exe, held in memory from the check to the end of the
// run. Every change an option makes to the stub's image is made here, before
// a.exe is touched; the stub part of a.exe is written back once, at the end,
// with the checksum of the whole file.
struct stub_image {
  BYTE bytes[stub_size];
  pe_image headers;
  long long settings_at;  // the empty settings block, -1 until found
  bool changed;           // an option changes the image: write it back at the end
};

// Reads the stub at path into *stub when it can carry a payload: exactly the
// stub size, unsigned, a Windows program. The stub finds its payload at the
// stub size and nowhere else, and stops it at a certificate table, so any
// other vok.exe gives an a.exe that fails every run. Otherwise false, with a
// line that says why (none when it cannot be opened: the copy fails too).
bool load_stub(const char *path, stub_image *stub);

// Where a section added to the image goes: behind the image's file bytes,
// in the zeros up to the stub size, and behind the image in memory.
struct section_room {
  DWORD raw_offset;       // the end of the image's file bytes
  DWORD room;             // zero bytes from there to the stub size
  DWORD virtual_address;  // the end of the image in memory
  DWORD file_alignment, section_alignment;
};

// Why the image cannot take another section, or null with *room filled.
const char *find_section_room(const stub_image *stub, section_room *room);

// Adds the section of size bytes that room describes, its bytes already in
// place, as the image's resource tree: a header named ".rsrc", the old tree's
// section renamed ".rsrc0" (a tool that goes by the name finds the tree the
// header points at), the resource directory and the image's sizes updated.
void add_resource_section(stub_image *stub, const section_room *room, DWORD size);

// Finds the stub's settings block as built, which says nothing yet. False
// when the stub has none (built before settings existed) or its block was
// written already.
bool find_settings_block(stub_image *stub);

// Writes settings over the block that find_settings_block found.
void put_settings_block(stub_image *stub, const pack_settings *settings);

// Sets the optional header's Subsystem (IMAGE_SUBSYSTEM_WINDOWS_GUI for
// --windowed): the same code, started without a console.
void set_subsystem(stub_image *stub, WORD subsystem);

// The one checksum step: writes the changed stub part over the first
// stub_size bytes of out with the checksum of the whole file, its own bytes
// and payload (the sum of every byte behind the stub part), and puts the
// file position back at the end. False when the write fails.
bool write_stub_part(FILE *out, stub_image *stub, const pe_sum *payload);

#endif

#ifndef VOK_COMMON_SETTINGS_H
#define VOK_COMMON_SETTINGS_H

// The choices a developer makes at pack time travel inside a.exe, apart
// from the payload: a block in a section of the stub's image of its own,
// which pkvok fills in its copy of vok.exe. The stub reads it as data of its
// mapped image, so it costs no read and no parsing at start. A signature
// made after packing covers it like every other byte of the image.
//
// As built, the block says nothing (version 0): the stub then does exactly
// what a stub without settings always did, and pkvok leaves the block as it
// is unless an option asks for something. Later versions only append
// fields: a reader takes the fields that size covers and treats the rest as
// zero, so an older stub or packer never misreads a newer block.

// The section's name in the image, at most 8 bytes as a PE section name
// holds; a macro, for the stub's section attribute, which takes a literal.
#define VOK_SETTINGS_SECTION ".vokset"
const char settings_section[] = VOK_SETTINGS_SECTION;
static_assert(sizeof settings_section <= 8 + 1, "a PE section name holds 8 bytes");

const unsigned settings_magic = 0x53544B56u;  // "VKTS" as stored, little-endian
// 2: the language of a.exe's messages and the application's data folder.
const unsigned short settings_version = 2;

// What flags holds.
enum settings_flag : unsigned {
  setting_cache = 1u << 0,     // keep the unpacked tree for the next start
  setting_compress = 1u << 1,  // the payload holds compressed records
  setting_quiet = 1u << 2,     // no banner; a.exe's own messages only on a failure, on stderr
  setting_windowed = 1u << 3,  // a GUI-subsystem a.exe: no console; failures in a message box
  setting_verify = 1u << 4,    // written for the payload check alone (--verify)
};

// The language of a.exe's messages and of its wait prompt.
enum message_language : unsigned char {
  messages_ja = 0,  // as without settings
  messages_en = 1,
  messages_auto = 2,  // Japanese where the user's UI language is Japanese, else English
};

// Units of data_name, its terminating NUL included.
const unsigned data_name_units = 64;

// When a console that a.exe has to itself waits for a key at the end.
enum wait_mode : unsigned char {
  wait_never = 0,  // as without settings
  wait_error = 1,  // only when the run failed or the application's status is not 0
  wait_always = 2,
};

// The block, 256 bytes, every field little-endian and naturally aligned.
struct pack_settings {
  unsigned magic;          // settings_magic, also in the stub as built
  unsigned short version;  // 0: nothing set; else the layout version written
  unsigned short size;     // bytes of the block the writer filled in
  unsigned flags;          // settings_flag bits
  unsigned char wait;      // wait_mode
  unsigned char messages;  // message_language
  unsigned char reserved_a[2];
  // The payload as pkvok wrote it: from the stub size to its last record.
  unsigned long long payload_length;
  unsigned long long payload_xxh64;  // XXH64, seed 0: fast enough to check at every start
  unsigned char payload_sha256[32];  // the payload's identity and the cache's key
  unsigned char application_id[16];  // the same for every build of one application
  // --data NAME: the folder below %APPDATA% that the application's lasting
  // data lives in, UTF-16 and NUL-terminated; empty when not given.
  unsigned short data_name[data_name_units];
  unsigned char reserved[48];  // for later fields; zero
};
static_assert(sizeof(pack_settings) == 256, "the block's layout is fixed");

#endif

// The interpreter's version read from its record inside hand-built payloads,
// plain and compressed, without unpacking: found behind other records in
// any case of its name, and given up on (unknown: the start goes on as
// before) wherever the records up to it or the record itself are damaged.
#include "stub/payload_interpreter.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "common/block_checksum.h"
#include "common/payload.h"
#include "packer/compress_block.h"
#include "tests/unit/pe_builder.h"
#include "tests/unit/unit_support.h"

namespace {

std::string word(unsigned long value) {
  unsigned char w[4];
  put_word(w, value);
  return std::string((const char *)w, 4);
}

std::string header(long length, const std::string &name) {
  std::string field = name;
  field.resize(name_field_size, '\0');
  return word((unsigned long)length) + field;
}

std::string dir_record(const std::string &name) { return header(directory_marker, name); }

std::string plain_record(const std::string &name, const std::string &contents) {
  return header((long)contents.size(), name) + contents;
}

// As pkvok --compress writes it; with damaged_block, that block's checksum is off by one.
std::string compressed_record(const std::string &name, const std::string &contents,
                              int damaged_block = -1) {
  std::string body;
  static unsigned char out[block_size];
  for (size_t at = 0, k = 0; at < contents.size(); at += block_size, k++) {
    std::string piece = contents.substr(at, block_size);
    const unsigned char *p = (const unsigned char *)piece.data();
    unsigned long stored = lz4_block(p, piece.size(), out);
    unsigned long checksum = block_checksum(p, piece.size()) + ((int)k == damaged_block);
    unsigned char h[block_header_size];
    put_block_header(h, stored ? stored : piece.size(), stored ? block_lz4 : block_stored,
                     checksum);
    body += std::string((const char *)h, sizeof h);
    body += stored ? std::string((const char *)out, stored) : piece;
  }
  return header(compressed_marker, name) + word(contents.size()) + word(body.size()) + body;
}

// echo_args.exe carries the programs' version resource (0.07); patched to 7.1.
std::string versioned_image(WORD major, WORD minor) {
  std::string bytes = read_file(exe_directory() + "\\echo_args.exe");
  size_t info = bytes.find(std::string("\xBD\x04\xEF\xFE", 4));
  if (info == std::string::npos) return "";
  DWORD ms = MAKELONG(minor, major);
  memcpy(&bytes[info + 8], &ms, 4);
  return bytes;
}

const char interpreter[] = "\\php\\php.exe";

class PayloadInterpreter : public ScratchTest {
 protected:
  payload_interpreter scan(const std::string &payload) {
    std::string path = at("a.exe");
    EXPECT_TRUE(write_file(path, std::string(stub_size, 'S') + payload));
    FILE *in = fopen(path.c_str(), "rb");
    if (!in) return payload_reader_unknown;
    payload_interpreter found = scan_payload_interpreter(in, stub_size + (long long)payload.size());
    fclose(in);
    return found;
  }
};

struct scan_case {
  const char *name;
  bool compressed;
};

void PrintTo(const scan_case &c, std::ostream *os) { *os << c.name; }

class EitherRecord : public PayloadInterpreter, public ::testing::WithParamInterface<scan_case> {
 protected:
  std::string record(const std::string &name, const std::string &contents, int damaged = -1) {
    return GetParam().compressed ? compressed_record(name, contents, damaged)
                                 : plain_record(name, contents);
  }
  // What comes before the interpreter in a packed tree.
  std::string before() {
    return plain_record("\\index.php", "<?php\n") + dir_record("pack\\php") +
           record("\\php\\php.ini", std::string(70000, ';'));
  }
};

TEST_P(EitherRecord, TellsTheReaderByTheVersionInsideThePayload) {
  std::string php71 = versioned_image(7, 1), php56 = versioned_image(5, 6);
  ASSERT_FALSE(php71.empty());
  // Several blocks: the resources lie in the last ones.
  ASSERT_GT(php71.size(), block_size);
  EXPECT_EQ(scan(before() + record(interpreter, php71)), payload_reads_wide);
  EXPECT_EQ(scan(before() + record(interpreter, php56)), payload_reads_ansi);
  EXPECT_EQ(scan(before() + record("\\PHP\\Php.EXE", php71)), payload_reads_wide);
  EXPECT_EQ(scan(record("php\\php.exe", php71) + before()), payload_reads_wide);
  // No version resource, or no image: read as the unpacked file would be.
  EXPECT_EQ(scan(before() + record(interpreter, build_image(image_plan()))), payload_reads_ansi);
  EXPECT_EQ(scan(before() + record(interpreter, "#!/bin/sh\n")), payload_reads_ansi);
  EXPECT_EQ(scan(record(interpreter, "")), payload_reads_ansi);
}

TEST_P(EitherRecord, GivesUpOnWhatItCannotRead) {
  std::string php56 = versioned_image(5, 6);
  std::string good = before() + record(interpreter, php56);
  ASSERT_EQ(scan(good), payload_reads_ansi);
  std::string cut_name = header(5, std::string(name_field_size, 'n')) + "12345";
  const struct {
    const char *what;
    std::string payload;
  } damaged[] = {
      {"no interpreter", before()},
      {"nothing", ""},
      {"a folder of its name", before() + dir_record(interpreter)},
      {"a length word no writer gives", header(-7, "\\x") + good},
      {"a name without its end", cut_name + good},
      {"a record longer than the payload", plain_record("\\x", "abc").substr(0, 1030) + good},
      {"the interpreter cut short", good.substr(0, good.size() - 1)},
      {"a header cut short", good.substr(0, before().size() + record_header_size + 4)},
  };
  for (const auto &d : damaged) EXPECT_EQ(scan(d.payload), payload_reader_unknown) << d.what;
}

INSTANTIATE_TEST_SUITE_P(Payload, EitherRecord,
                         ::testing::Values(scan_case{"plain", false},
                                           scan_case{"compressed", true}),
                         row_name());

TEST_F(PayloadInterpreter, ADamagedBlockWhereTheResourcesLieIsUnknown) {
  std::string php56 = versioned_image(5, 6);
  size_t info = php56.find(std::string("\xBD\x04\xEF\xFE", 4));
  ASSERT_NE(info, std::string::npos);
  int resource_block = (int)(info / block_size);
  EXPECT_EQ(scan(compressed_record(interpreter, php56, resource_block)), payload_reader_unknown);
  // Behind the image, blocks that the headers and resources never touch are
  // stepped over, not decoded.
  std::string overlaid = php56 + std::string(3 * block_size, 'z');
  EXPECT_EQ(scan(compressed_record(interpreter, overlaid, resource_block + 2)), payload_reads_ansi);
  EXPECT_EQ(scan(compressed_record(interpreter, overlaid, resource_block)), payload_reader_unknown);
  // A body longer than the payload.
  std::string r = compressed_record(interpreter, php56);
  unsigned char w[4];
  put_word(w, (unsigned long)(r.size() - record_header_size));
  r.replace(record_header_size + body_length_at, 4, (const char *)w, 4);
  EXPECT_EQ(scan(r), payload_reader_unknown);
}

}  // namespace

// The payload's sums read back from a.exe on their threads against the same
// sums of the bytes fed, made at once: fed in pieces of every size through a
// stream, as pkvok writes, with and without SHA-256, and on the writer's
// thread where a.exe cannot be read back; bytes fed that never reach the
// file fail the sums.
#include "packer/payload_hash.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <random>
#include <string>

#include "tests/unit/unit_support.h"

namespace {

struct sums {
  unsigned long long xxh64;
  std::string sha256;
  DWORD pe;
};

sums sums_at_once(const std::string &data, bool with_sha256) {
  sums out = {XXH64(data.data(), data.size(), 0), std::string(32, '\0'), 0};
  if (with_sha256) {
    sha256_state sha;
    sha256_reset(&sha, sha256_best);
    sha256_update(&sha, data.data(), data.size());
    sha256_finish(&sha, (unsigned char *)&out.sha256[0]);
  }
  pe_sum pe = {0, 0};
  pe_sum_add(&pe, data.data(), data.size());
  out.pe = pe_sum_checksum(&pe);
  return out;
}

struct read_back_case {
  const char *name;
  bool with_sha256;
  bool readable;    // else the path names no file: the sums stay on this thread
  bool short_file;  // the last piece is fed but never written
};

class PayloadHash : public ScratchTest, public ::testing::WithParamInterface<read_back_case> {};

TEST_P(PayloadHash, ReadBackSumsAreTheSumsOfWhatWasFed) {
  const read_back_case &c = GetParam();
  const long long stub = 1000;  // bytes before the payload, not summed
  std::mt19937 rng(17);
  std::string payload;
  FILE *out = fopen(at("a.exe").c_str(), "w+b");
  ASSERT_TRUE(out);
  ASSERT_EQ(fwrite(std::string(stub, 'S').data(), 1, stub, out), (size_t)stub);
  static payload_hash hash;
  ASSERT_TRUE(payload_hash_start(&hash, c.with_sha256));
  pe_sum pe = {0, 0};
  payload_hash_read_back(&hash, &pe, out, (c.readable ? at("a.exe") : at("none.exe")).c_str(),
                         stub);
  // Pieces of 1 byte to 200 KB: the threads catch up with the writer and wait.
  for (int i = 0; i < 60; i++) {
    size_t n = i % 3 == 0 ? rng() % 7 + 1 : rng() % 200000;
    std::string piece(n, '\0');
    for (char &b : piece) b = (char)rng();
    payload += piece;
    payload_hash_update(&hash, piece.data(), n);
    if (!(c.short_file && i == 59)) {
      ASSERT_EQ(fwrite(piece.data(), 1, n, out), n);
    }
    if (i % 10 == 0) Sleep(2);
  }
  sums expected = sums_at_once(payload, c.with_sha256);
  sums got = {0, std::string(32, '\0'), 0};
  bool ok = payload_hash_finish(&hash, (unsigned char *)&got.sha256[0], &got.xxh64);
  fclose(out);
  if (c.short_file) {
    EXPECT_FALSE(ok);
    return;
  }
  ASSERT_TRUE(ok);
  got.pe = pe_sum_checksum(&pe);
  EXPECT_EQ(got.xxh64, expected.xxh64);
  EXPECT_EQ(got.sha256, expected.sha256);
  EXPECT_EQ(got.pe, expected.pe);
  EXPECT_EQ(pe.length, payload.size());
}

const read_back_case read_back_cases[] = {
    {"both_sums_read_back", true, true, false},
    {"xxh64_alone_read_back", false, true, false},
    {"both_sums_on_the_writers_thread", true, false, false},
    {"fed_but_never_written", true, true, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, PayloadHash, ::testing::ValuesIn(read_back_cases), row_name());

}  // namespace

// The PE checksum summed in pieces as pkvok writes a.exe: whatever the
// pieces (odd lengths, odd offsets, empty ones), the same as the whole file
// summed at once by the documented algorithm, which the test writes again
// word by word; and the value the linker stored in a real program.
#include "packer/pe_checksum.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "tests/unit/unit_support.h"

namespace {

// CheckSumMappedFile's sum as documented: 16-bit words, every carry folded
// back in at once, an odd last byte a word of its own, the length added.
DWORD reference_checksum(const std::string &data) {
  DWORD sum = 0;
  for (size_t i = 0; i < data.size(); i += 2) {
    DWORD word = (BYTE)data[i];
    if (i + 1 < data.size()) word |= (DWORD)(BYTE)data[i + 1] << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + (DWORD)data.size();
}

std::string random_bytes(size_t n, unsigned seed, int high = 255) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char &c : out) c = (char)(rng() % (high + 1));
  return out;
}

TEST(PeSum, PiecesOfAnySizeSumAsTheWhole) {
  for (unsigned seed = 1; seed <= 40; seed++) {
    std::mt19937 rng(seed);
    // All 0xFF bytes too: the carries every word makes.
    std::string data = random_bytes(rng() % 5000, seed, seed % 4 == 0 ? 0 : 255);
    if (seed % 4 == 0) data.assign(data.size(), '\xFF');
    pe_sum sum = {0, 0};
    for (size_t at = 0; at < data.size();) {
      size_t n = rng() % 9 == 0 ? 0 : rng() % 700;
      if (n > data.size() - at) n = data.size() - at;
      pe_sum_add(&sum, data.data() + at, n);
      at += n;
    }
    EXPECT_EQ(sum.length, data.size());
    EXPECT_EQ(pe_sum_checksum(&sum), reference_checksum(data)) << "seed " << seed;
  }
}

TEST(PeSum, AJoinedSumIsTheSumOfTheFile) {
  std::string stub = random_bytes(86016, 7), payload = random_bytes(12345, 8);
  pe_sum first = {0, 0}, second = {0, 0};
  pe_sum_add(&first, stub.data(), stub.size());
  pe_sum_add(&second, payload.data(), 3);
  pe_sum_add(&second, payload.data() + 3, payload.size() - 3);
  pe_sum_join(&first, &second);
  EXPECT_EQ(pe_sum_checksum(&first), reference_checksum(stub + payload));
}

TEST(PeSum, TheLinkersChecksumOfARealProgram) {
  bool ok = false;
  std::string file = read_file(exe_directory() + "\\echo_args.exe", &ok);
  ASSERT_TRUE(ok);
  DWORD nt;
  memcpy(&nt, file.data() + 0x3C, 4);
  size_t at = nt + 24 + 64;
  DWORD stored;
  memcpy(&stored, file.data() + at, 4);
  ASSERT_NE(stored, 0u) << "the linker writes the checksum";
  memset(&file[at], 0, 4);
  pe_sum sum = {0, 0};
  pe_sum_add(&sum, file.data(), file.size());
  EXPECT_EQ(pe_sum_checksum(&sum), stored);
}

}  // namespace

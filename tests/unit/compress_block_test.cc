// Blocks of a compressed record: what pkvok's encoder makes, the stub's
// decoder gives back exactly, and a damaged block (size, kind, checksum,
// data) is refused without the decoder writing past the piece it stands for.
#include "packer/compress_block.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "common/block_checksum.h"
#include "common/payload.h"
#include "stub/payload_reader.h"

namespace {

typedef std::vector<unsigned char> bytes;

// Guard bytes behind the piece in the decoder's output: none may change.
const size_t guard = 64;
const unsigned char guard_byte = 0xA5;

bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  bytes out(n);
  for (unsigned char &b : out) b = (unsigned char)rng();
  return out;
}

// Lines of text with numbers in them: compresses, but not to nothing.
bytes text_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char *const words[] = {"$this->", "return ", "function ", "array(",
                                      "null",    ";\n",     "    ",      "=> ",
                                      "if (",    ") {\n",   "}\n",       "$value"};
  bytes out;
  while (out.size() < n) {
    const char *w = words[rng() % 12];
    out.insert(out.end(), w, w + strlen(w));
    out.push_back((unsigned char)('0' + rng() % 10));
  }
  out.resize(n);
  return out;
}

// A block as pkvok writes it.
struct block {
  unsigned long kind;
  bytes data;
  unsigned long checksum;
};

block encode(const bytes &piece) {
  bytes out(piece.size());
  unsigned long stored = lz4_block(piece.data(), piece.size(), out.data());
  block b;
  b.checksum = block_checksum(piece.data(), piece.size());
  if (stored == 0) {
    b.kind = block_stored;
    b.data = piece;
  } else {
    b.kind = block_lz4;
    b.data.assign(out.begin(), out.begin() + stored);
  }
  return b;
}

// Decodes b (its data as given, claimed stored_size) for a piece of n
// bytes; *out gets the piece when it succeeds, and the guard behind it
// must stay whole either way.
bool decode(const block &b, unsigned long stored_size, unsigned long n, bytes *out) {
  bytes buffer(n + guard, guard_byte);
  bytes data = b.data;
  data.resize(stored_size + 1);  // room for a claimed size one past the data
  bool ok = decode_block(b.kind, data.data(), stored_size, b.checksum, buffer.data(), n);
  for (size_t i = n; i < buffer.size(); i++) EXPECT_EQ(buffer[i], guard_byte) << "wrote past " << n;
  out->assign(buffer.begin(), buffer.begin() + n);
  return ok;
}

TEST(BlockChecksum, IsXxh32WithSeedZero) {
  // xxHash's own reference values, so that any tool can check a block.
  EXPECT_EQ(block_checksum("", 0), 0x02CC5D05ul);
  EXPECT_EQ(block_checksum("abc", 3), 0x32D153FFul);
}

TEST(RecordSpan, CountsEveryKindOfRecordFromItsWords) {
  struct {
    long length;
    unsigned long body;
    long long span;
  } cases[] = {
      {0, 77, 1028},
      {5, 0, 1033},
      {0x7FFFFFFF, 0, 1028 + 0x7FFFFFFFll},
      {directory_marker, 99, 1028},
      {compressed_marker, 0, 1036},
      {compressed_marker, 12 + 40, 1088},
      {compressed_marker, 0xFFFFFFFFul, 1036 + 0xFFFFFFFFll},
      {-3, 0, -1},
      {-0x7FFFFFFF - 1, 0, -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(record_span(c.length, c.body), c.span) << c.length << " " << c.body;
}

TEST(BlockFits, StoredExactlyTheLz4BlockShorter) {
  struct {
    unsigned long kind, stored, piece;
    bool fits;
  } cases[] = {
      {block_stored, 65536, 65536, true}, {block_stored, 65535, 65536, false},
      {block_stored, 2, 1, false},        {block_lz4, 65535, 65536, true},
      {block_lz4, 65536, 65536, false},   {block_lz4, 0, 10, false},
      {block_lz4, 1, 1, false},           {2, 10, 100, false},
      {0x80000000ul, 10, 100, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(block_fits(c.kind, c.stored, c.piece), c.fits)
        << c.kind << " " << c.stored << " " << c.piece;
}

TEST(Blocks, EveryKindOfPieceComesBackByteForByte) {
  struct {
    const char *what;
    bytes piece;
    unsigned long kind;
  } cases[] = {
      {"one byte", bytes(1, 'x'), block_stored},
      {"zeros, a whole block", bytes(block_size, 0), block_lz4},
      {"text, a whole block", text_bytes(block_size, 1), block_lz4},
      {"text, one byte short", text_bytes(block_size - 1, 2), block_lz4},
      {"text, 100 bytes", text_bytes(100, 3), block_lz4},
      {"random, a whole block", random_bytes(block_size, 4), block_stored},
      {"random, 17 bytes", random_bytes(17, 5), block_stored},
  };
  for (const auto &c : cases) {
    block b = encode(c.piece);
    EXPECT_EQ(b.kind, c.kind) << c.what;
    EXPECT_TRUE(block_fits(b.kind, b.data.size(), c.piece.size())) << c.what;
    bytes out;
    EXPECT_TRUE(decode(b, b.data.size(), c.piece.size(), &out)) << c.what;
    EXPECT_EQ(out, c.piece) << c.what;
  }
}

TEST(Blocks, AStoredBlockMayAlreadyLieInTheOutput) {
  bytes piece = random_bytes(1000, 6);
  bytes in_place = piece;
  EXPECT_TRUE(decode_block(block_stored, in_place.data(), 1000, block_checksum(piece.data(), 1000),
                           in_place.data(), 1000));
  EXPECT_EQ(in_place, piece);
}

TEST(Blocks, ADamagedBlockIsRefusedAndNeverOverflows) {
  bytes piece = text_bytes(block_size, 7);
  block good = encode(piece);
  ASSERT_EQ(good.kind, block_lz4);
  unsigned long n = piece.size(), stored = good.data.size();
  bytes out;
  // The stored size one off either way, the kind flipped or unknown, the
  // checksum one bit off, the piece claimed one byte longer or beyond a block.
  EXPECT_FALSE(decode(good, stored - 1, n, &out));
  EXPECT_FALSE(decode(good, stored + 1, n, &out));
  block flipped = good;
  flipped.kind = block_stored;
  EXPECT_FALSE(decode(flipped, stored, n, &out));
  flipped.kind = 7;
  EXPECT_FALSE(decode(flipped, stored, n, &out));
  block wrong_sum = good;
  wrong_sum.checksum ^= 1;
  EXPECT_FALSE(decode(wrong_sum, stored, n, &out));
  EXPECT_FALSE(decode(good, stored, n - 1, &out));
  EXPECT_FALSE(decode(good, stored, n + 1, &out));

  // Cut short anywhere: never the whole piece.
  for (unsigned long cut = 0; cut < stored; cut += 1 + cut / 8) {
    block cut_block = good;
    cut_block.data.resize(cut);
    EXPECT_FALSE(decode(cut_block, cut, n, &out)) << cut;
  }
  // Seeded bytes of the data changed: refused, or (an offset that happens
  // to copy the same bytes) exactly the piece; never different bytes.
  std::mt19937 rng(8);
  for (int i = 0; i < 400; i++) {
    block damaged = good;
    damaged.data[rng() % stored] ^= (unsigned char)(1 + rng() % 255);
    if (decode(damaged, stored, n, &out)) {
      EXPECT_EQ(out, piece) << i;
    }
  }
  // A stored block with its checksum or one byte of its data off.
  block raw = encode(random_bytes(3000, 9));
  ASSERT_EQ(raw.kind, block_stored);
  raw.data[1234] ^= 0x40;
  EXPECT_FALSE(decode(raw, 3000, 3000, &out));
}

}  // namespace

// pkvok's SHA-256, on each engine, against the CryptoAPI's (which pkvok used
// before): every length round the padding's boundaries, fed whole and in
// odd-sized pieces that cross the 64-byte blocks.
#include "packer/sha256.h"

#include <windows.h>
// wincrypt.h needs windows.h before it.
#include <wincrypt.h>

#include <string>

#include "tests/unit/unit_support.h"

namespace {

std::string bytes(size_t n) {
  std::string s(n, '\0');
  unsigned x = 2463534242u;
  for (char &c : s) c = (char)((x = x * 1664525u + 1013904223u) >> 24);
  return s;
}

std::string to_hex(const std::string &digest) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) out += std::string{digits[c >> 4], digits[c & 15]};
  return out;
}

std::string crypto_api_sha256(const std::string &data) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  unsigned char digest[32];
  DWORD size = sizeof digest;
  bool ok = CryptAcquireContextW(&provider, 0, 0, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
            CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash) &&
            CryptHashData(hash, (const BYTE *)data.data(), (DWORD)data.size(), 0) &&
            CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == 32;
  if (hash) CryptDestroyHash(hash);
  if (provider) CryptReleaseContext(provider, 0);
  return ok ? std::string((const char *)digest, 32) : std::string("CryptoAPI failed");
}

std::string ours(sha256_engine engine, const std::string &data, size_t piece) {
  sha256_state state;
  if (!sha256_reset(&state, engine)) return "engine missing";
  for (size_t at = 0; at < data.size(); at += piece)
    sha256_update(&state, data.data() + at, piece < data.size() - at ? piece : data.size() - at);
  unsigned char digest[32];
  sha256_finish(&state, digest);
  return std::string((const char *)digest, 32);
}

class Sha256 : public ::testing::TestWithParam<sha256_engine> {
 protected:
  void SetUp() override {
    // Wine runs the instructions on the host's CPU (sha_ni in /proc/cpuinfo).
    if (GetParam() == sha256_extensions && !sha256_extensions_present())
      GTEST_SKIP() << "this CPU has no SHA extensions";
  }
};

TEST_P(Sha256, AsCryptoApiOnEveryLengthClass) {
  // Empty, one byte, the lengths where the padding takes a second block,
  // whole blocks and one either side, and many blocks.
  const size_t lengths[] = {0,   1,   55,  56,  63,   64,    65,     119,
                            120, 127, 128, 129, 1000, 65536, 1000003};
  const size_t pieces[] = {1, 3, 7, 63, 65, 1000, 65535, (size_t)-1};
  std::string data = bytes(1000003);
  for (size_t n : lengths) {
    std::string part = data.substr(0, n);
    std::string expected = crypto_api_sha256(part);
    for (size_t piece : pieces) {
      if (piece == 1 && n > 70000) continue;  // a million one-byte calls add nothing
      EXPECT_EQ(ours(GetParam(), part, piece), expected) << n << " bytes in pieces of " << piece;
    }
  }
}

TEST_P(Sha256, KnownAnswers) {
  // FIPS 180-4's examples "abc" and the two-block message.
  EXPECT_EQ(to_hex(ours(GetParam(), "abc", 1)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(ours(GetParam(), "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 5)),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha256,
                         ::testing::Values(sha256_portable, sha256_extensions, sha256_best));

TEST(Sha256Engine, ExtensionsRefusedWhereMissing) {
  sha256_state state;
  EXPECT_EQ(sha256_reset(&state, sha256_extensions), sha256_extensions_present());
  EXPECT_TRUE(sha256_reset(&state, sha256_portable));
}

}  // namespace

/*
 * Checks the SHA and HMAC functions against published vectors, then compares the streaming SHA-256
 * object with the one-shot function. The vectors are kept as hex text, so digests are converted
 * with hex() before comparison. The streaming test feeds the same data in pieces of different
 * sizes through one object, which also shows that finish() leaves it ready for a new message.
 */
#include "wf/crypto/hash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hex_util.hpp"

namespace wf::crypto {
namespace {

using testing::bytes;
using testing::hex;
using testing::unhex;

TEST(CryptoHash, FipsAbcVectors) {
  EXPECT_EQ(hex(sha1(bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(sha256(bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha512(bytes("abc"))),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// One key and message with the digests expected from each hash. A null digest means that the
// vector is not defined for that hash and is skipped.
struct HmacCase {
  const char* name;
  std::vector<std::uint8_t> key;
  std::string data;
  const char* sha1;    // RFC 2202, or nullptr
  const char* sha256;  // RFC 4231
  const char* sha512;  // RFC 4231
};

// Key lengths are chosen around the HMAC block size, which is 64 bytes for SHA-1 and SHA-256 and
// 128 for SHA-512. The 131-byte key is longer than both, so it is hashed first in each case; the
// 80-byte key does the same for SHA-1.
TEST(CryptoHash, HmacRfcVectors) {
  const std::vector<HmacCase> cases = {
      {"short key", std::vector<std::uint8_t>(20, 0x0b), "Hi There",
       "b617318655057264e28bc0b6fb378c8ef146be00",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
       "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {"key shorter than the output", unhex("4a656665"), "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
       "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {"key longer than a block (hashed first)", std::vector<std::uint8_t>(131, 0xaa),
       "Test Using Larger Than Block-Size Key - Hash Key First", nullptr,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
       "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {"SHA-1 long key", std::vector<std::uint8_t>(80, 0xaa),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The null checks are needed because comparing a string with a null char pointer is undefined.
    if (c.sha1) {
      EXPECT_EQ(hex(hmac_sha1(c.key, bytes(c.data))), c.sha1);
    }
    if (c.sha256) {
      EXPECT_EQ(hex(hmac_sha256(c.key, bytes(c.data))), c.sha256);
    }
    if (c.sha512) {
      EXPECT_EQ(hex(hmac_sha512(c.key, bytes(c.data))), c.sha512);
    }
  }
}

TEST(CryptoHash, HmacEmptyKeyEqualsZeroKey) {
  // An empty key is padded with zeros like any short key.
  const std::vector<std::uint8_t> zeros(32, 0);
  EXPECT_EQ(hmac_sha256({}, bytes("x")), hmac_sha256(zeros, bytes("x")));
  EXPECT_EQ(hmac_sha256({}, {}), hmac_sha256(zeros, {}));
}

TEST(CryptoHash, StreamingSha256MatchesOneShotAndRestarts) {
  std::vector<std::uint8_t> data(300000);
  // A pattern that changes from byte to byte, so pieces taken in the wrong order or from the wrong
  // offset would alter the digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  const auto expected = sha256(data);

  Sha256 h;
  // Sizes on both sides of the 64-byte block exercise the buffering of partial blocks. The object
  // is declared outside the loop on purpose, so anything left over from one pass would spoil the
  // next.
  for (std::size_t piece : {1u, 63u, 64u, 65u, 4096u}) {
    SCOPED_TRACE(piece);
    for (std::size_t off = 0; off < data.size(); off += piece) {
      // The minimum keeps the last piece inside the data: with 4096-byte pieces, 73 full ones are
      // followed by one of 992.
      h.update(std::span(data).subspan(off, std::min(piece, data.size() - off)));
    }
    // An empty update must leave the state as it was.
    h.update({});
    EXPECT_EQ(h.finish(), expected);  // and the object starts over for the next input
  }
  // Nothing was added since the last finish(), so the result is the digest of empty input.
  EXPECT_EQ(hex(*h.finish()), hex(sha256({})));

  // The state moves to the new object, which must work on its own; h is not used again.
  Sha256 moved = std::move(h);
  moved.update(bytes("abc"));
  EXPECT_EQ(moved.finish(), sha256(bytes("abc")));
}

}  // namespace
}  // namespace wf::crypto

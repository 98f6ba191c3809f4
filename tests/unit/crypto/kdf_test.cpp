/*
 * Checks password-based key derivation with Argon2id: which costs are accepted, whether the
 * derived key is the standard one, and how the time cost is picked for a machine. The two library
 * backends are called directly for small costs that the public functions refuse, and derive_kek is
 * then compared with one of them at accepted costs. Calibration runs against a scripted probe, so
 * its choices can be tested without depending on real timings.
 */
#include "wf/crypto/kdf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hex_util.hpp"
#include "kdf_internal.hpp"

namespace wf::crypto {
namespace {

using testing::bytes;
using testing::hex;

// The accepted rows mark the edges: 65536 to 2097152 KiB of memory, 2 to 24 passes, 1 to 8 lanes
// and a salt of at least 16 bytes. Each refused row has a single value out of range, so a missing
// check shows up as one failing row.
TEST(CryptoKdf, ParameterRanges) {
  struct Case {
    std::uint32_t m, t, p;
    std::size_t salt;
    bool ok;
  };
  const Case cases[] = {
      {65536, 2, 1, 16, true},   {2097152, 24, 8, 16, true}, {262144, 4, 1, 32, true},
      {65535, 2, 1, 16, false},  {2097153, 4, 1, 16, false}, {65536, 1, 1, 16, false},
      {65536, 25, 1, 16, false}, {65536, 2, 0, 16, false},   {65536, 2, 9, 16, false},
      {65536, 2, 1, 15, false},  {65536, 2, 1, 0, false},    {32, 3, 4, 16, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "/" + std::to_string(c.t) + "/" + std::to_string(c.p) + "/" +
                 std::to_string(c.salt));
    auto r = validate_kdf_params(c.m, c.t, c.p, c.salt);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), CryptoError::invalid_kdf_params);
      // derive_kek has to apply the same limits itself, so a caller that skipped validation still
      // gets the error and not a key.
      auto kek = derive_kek(bytes("password"), {c.m, c.t, c.p, std::vector<std::uint8_t>(c.salt)});
      ASSERT_FALSE(kek);
      EXPECT_EQ(kek.error(), CryptoError::invalid_kdf_params);
      // probe takes no salt, so the rows refused for their salt length have valid costs as far as
      // it is concerned and are left out.
      if (c.salt == 16) {
        EXPECT_EQ(probe(c.m, c.t, c.p).error(), CryptoError::invalid_kdf_params);
      }
    }
  }
}

TEST(CryptoKdf, Rfc9106Argon2idVector) {
  // RFC 9106 section 5.3: 32 KiB, 3 passes, 4 lanes, with secret and associated data.
  const std::vector<std::uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
  std::array<std::uint8_t, 32> out{};
  // Goes to the backend because derive_kek takes no secret or associated data and refuses 32 KiB.
  ASSERT_TRUE(detail::argon2id_libargon2(out, password, salt, secret, ad, 32, 3, 4));
  EXPECT_EQ(hex(out), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// Limited to one lane and a 16-byte salt, which is what libsodium's Argon2id supports. At 256 KiB
// the runs stay quick, and the empty and 200-byte passwords cover both ends of the input length.
TEST(CryptoKdf, LibsodiumAndLibargon2AgreeOnOneLane) {
  const std::vector<std::uint8_t> salt(16, 0x9c);
  const std::span<const std::uint8_t, 16> salt16(salt.data(), 16);
  for (std::string pw : {std::string(), std::string("correct horse"), std::string(200, 'x')}) {
    for (std::uint32_t t : {1u, 3u}) {
      SCOPED_TRACE(std::to_string(pw.size()) + " bytes, t=" + std::to_string(t));
      std::array<std::uint8_t, 32> a{}, b{};
      ASSERT_TRUE(detail::argon2id_libsodium(a, bytes(pw), salt16, 256, t));
      ASSERT_TRUE(detail::argon2id_libargon2(b, bytes(pw), salt, {}, {}, 256, t, 1));
      EXPECT_EQ(hex(a), hex(b));
    }
  }
}

TEST(CryptoKdf, DeriveKekUsesTheStandardDerivationOnEveryPath) {
  // The cheapest accepted costs; one lane with a 16-byte salt, several lanes, a longer salt.
  const auto pw = bytes("a master password");
  struct Case {
    std::uint32_t p;
    std::size_t salt_len;
  };
  for (const Case c : {Case{1, 16}, Case{2, 16}, Case{1, 24}}) {
    SCOPED_TRACE("p=" + std::to_string(c.p) + " salt=" + std::to_string(c.salt_len));
    const KdfParams params{65536, 2, c.p, std::vector<std::uint8_t>(c.salt_len, 0x11)};
    auto kek = derive_kek(pw, params);
    ASSERT_TRUE(kek);
    std::array<std::uint8_t, 32> ref{};
    // The reference comes from one backend for all three cases, so the key must not depend on
    // which path derive_kek takes. A difference would mean that a key derived one way could not be
    // derived again the other way.
    ASSERT_TRUE(detail::argon2id_libargon2(ref, pw, params.salt, {}, {}, 65536, 2, c.p));
    EXPECT_EQ(hex(kek->span()), hex(ref));
  }
}

TEST(CryptoKdf, ProbeMeasuresARealDerivation) {
  // The time depends on the machine, so success is all that can be asserted.
  auto ms = probe(65536, 2, 1);
  ASSERT_TRUE(ms);
}

// A scripted run of the calibration: timings feeds the probe, while result and probed_t are the
// time cost chosen and the costs tried on the way.
struct CalibrationCase {
  const char* name;
  std::vector<std::uint64_t> timings;  // answer of each successive probe
  std::uint32_t result;
  std::vector<std::uint32_t> probed_t;
};

// The rows describe a search that starts at 4 passes and stops at 750 ms or at 12 passes. Below
// the target, the passes are multiplied by 750 / ms rounded up: 300 ms gives 3, so 4 becomes 12.
// With 700 ms each time, 4 becomes 8, then 16 is held to 12, and the search ends there although
// the target was not reached.
TEST(CryptoKdf, CalibrateCosts) {
  const std::vector<CalibrationCase> cases = {
      {"slow machine", {800}, 4, {4}},
      {"exactly on target", {750}, 4, {4}},
      {"k=3", {300, 900}, 12, {4, 12}},
      {"k=8 clamps 16 to 12", {100, 300}, 12, {4, 12}},
      {"zero reads as 1 ms", {0, 0}, 12, {4, 12}},
      {"k=2 doubles once", {500, 1000}, 8, {4, 8}},
      {"k=2 twice", {700, 700, 700}, 12, {4, 8, 12}},
      {"just under target", {749, 1500}, 8, {4, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> seen;
    auto fake = [&](std::uint32_t m, std::uint32_t t,
                    std::uint32_t p) -> std::expected<std::uint64_t, CryptoError> {
      EXPECT_EQ(m, kNewMemoryKib);
      EXPECT_EQ(p, kNewLanes);
      seen.push_back(t);
      // A probe beyond the script returns an error, which fails the test cleanly instead of
      // reading past the end of timings.
      if (seen.size() > c.timings.size()) return std::unexpected(CryptoError::kdf_failure);
      return c.timings[seen.size() - 1];
    };
    auto r = calibrate_costs(fake);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.result);
    EXPECT_EQ(seen, c.probed_t);
  }
}

TEST(CryptoKdf, CalibrateCostsReportsProbeFailure) {
  for (std::size_t fail_at : {0u, 1u}) {
    SCOPED_TRACE(fail_at);
    std::size_t calls = 0;
    auto fake = [&](std::uint32_t, std::uint32_t,
                    std::uint32_t) -> std::expected<std::uint64_t, CryptoError> {
      if (calls++ == fail_at) return std::unexpected(CryptoError::kdf_failure);
      // Far below the target, so a second probe is certain to follow and fail_at = 1 is reached.
      return 100;
    };
    auto r = calibrate_costs(fake);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CryptoError::kdf_failure);
    // Shows how a caller can fall back to the default cost when measuring fails.
    EXPECT_EQ(r.value_or(kDefaultTimeCost), kDefaultTimeCost);
  }
}

// Length is counted in bytes, not characters, with a minimum of 12. Six accented letters therefore
// pass where eleven plain ones do not.
TEST(CryptoKdf, MasterPasswordLength) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"abcdefghijk", false},                          // 11 bytes
      {"abcdefghijkl", true},                          // 12 bytes
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", true},  // six 2-byte characters
      {"\u00e9\u00e9\u00e9\u00e9\u00e9a", false},      // 11 bytes
  };
  for (const auto& [pw, ok] : cases) EXPECT_EQ(master_password_acceptable(pw), ok) << pw;
}

}  // namespace
}  // namespace wf::crypto

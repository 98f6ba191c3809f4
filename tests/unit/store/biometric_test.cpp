// The second wrap of the master vault key for biometric unlock: its format, the
// keys it refuses, and header writes that fail part-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fsio/temp_dir.hpp"
#include "store/store_util.hpp"
#include "wf/crypto/keys.hpp"
#include "wf/vault/fsio_test_hooks.hpp"
#include "wf/vault/vault.hpp"

namespace wf::vault {
namespace {

using K = VaultError::Kind;
using test_hooks::IoStep;
using test_hooks::ScopedIoFaults;

// The two members are m_cost_kib and t_cost, so one derivation fills 65536 KiB, or 64 MiB.
// Creating the vault and each password unwrap below pay that again.
constexpr NewKeyCosts kCheap{65536, 2};
constexpr std::string_view kPassword = "correct horse battery";

// A view of the caller's characters, not a copy: the text must outlive the span, as string
// literals do.
std::span<const std::uint8_t> pw(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// 32 copies of one byte. The same byte rebuilds the same key, so a test can enrol key_of(7) and
// later unwrap with a second key_of(7), while a different byte gives a key that must fail.
crypto::Key key_of(std::uint8_t b) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(b);
  return crypto::Key(std::span<const std::uint8_t, 32>(bytes));
}

// The length comes from the first key alone, which is enough because keys are built from exactly
// 32 bytes.
bool same(const crypto::Key& a, const crypto::Key& b) {
  return std::equal(a.span().begin(), a.span().end(), b.span().begin());
}

class StoreBiometric : public ::testing::Test {
 protected:
  // A fatal assertion here also keeps the test body from running, so the tests may use v() and
  // mvk_ without checking them first.
  void SetUp() override {
    auto v = create_vault(dir_.path(), pw(kPassword), kCheap, 1700000000000);
    ASSERT_TRUE(v) << v.error().text();
    v_.emplace(std::move(*v));
    // The raw master key is taken out through the password path once, as the reference that later
    // unwraps are compared with.
    auto mvk = unwrap_attempt(v_->header, pw(kPassword));
    ASSERT_TRUE(mvk);
    mvk_ = std::move(*mvk);
  }
  Vault& v() { return *v_; }
  // Directory iteration has no set order, so the names are sorted to make two listings comparable.
  // It does not descend: a stray file inside a subfolder would not show.
  std::vector<std::string> dir_entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before the vault, so it is destroyed after it and the directory outlives the Vault
  // using it.
  wf::testutil::TempDir dir_;
  std::optional<Vault> v_;
  crypto::Key mvk_;
};

TEST_F(StoreBiometric, EnrolmentWrapsTheMasterKeyUnderTheDerivedKey) {
  const crypto::Key bio = key_of(0x42);
  ASSERT_TRUE(enroll_biometric(v(), pw(kPassword), bio));
  ASSERT_TRUE(v().header.bio_wrapped_mvk);
  auto on_disk = open_vault(dir_.path());
  ASSERT_TRUE(on_disk);
  // Enrolment has to change the header in memory and the file together. Comparing the serialised
  // text covers all the stored fields at once.
  EXPECT_EQ(serialize_header(on_disk->header), serialize_header(v().header));

  // Opened with the primitives alone: HKDF(salt = vault id, key = biometric key,
  // "wf:v1:biowrap"), then the header's associated data.
  auto id = from_hex(v().header.vault_id);
  auto nonce = from_hex(v().header.bio_wrapped_mvk->nonce);
  auto ct = from_hex(v().header.bio_wrapped_mvk->ciphertext);
  ASSERT_TRUE(id && nonce && ct);
  // 24 bytes of nonce, and 48 of ciphertext: the 32-byte key plus a 16-byte tag. The sizes are
  // asserted first because the copies below go into fixed-size members and take their length from
  // the source.
  ASSERT_EQ(nonce->size(), 24u);
  ASSERT_EQ(ct->size(), 48u);
  crypto::WrappedKey w{};
  std::copy(nonce->begin(), nonce->end(), w.nonce.begin());
  std::copy(ct->begin(), ct->end(), w.ciphertext.begin());
  const crypto::Key kek = crypto::derive_subkey(bio.span(), *id, "wf:v1:biowrap");
  // The header's own fields are authenticated with the wrap, so this must be computed from the
  // same header values that enrolment used.
  auto ad = header_associated_data(v().header);
  ASSERT_TRUE(ad);
  auto opened = crypto::unwrap_key(kek, w, *ad);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(same(*opened, mvk_));

  // Uses the header read back from disk, which shows that nothing kept in memory by enrolment is
  // needed to unlock.
  auto through = unwrap_biometric(on_disk->header, bio);
  ASSERT_TRUE(through);
  EXPECT_TRUE(same(*through, mvk_));
  // A re-arm with the unwrapped master vault key: only the new key opens it.
  auto rearmed = biometric_rewrapped_header(on_disk->header, mvk_, key_of(0x43));
  ASSERT_TRUE(rearmed);
  EXPECT_NE(rearmed->bio_wrapped_mvk->ciphertext, on_disk->header.bio_wrapped_mvk->ciphertext);
  // A header has room for one biometric wrap, so re-arming replaces the old one and the earlier
  // key stops working.
  EXPECT_FALSE(unwrap_biometric(*rearmed, bio));
  auto again = unwrap_biometric(*rearmed, key_of(0x43));
  ASSERT_TRUE(again);
  EXPECT_TRUE(same(*again, mvk_));
  // The wrap adds a way in; the master password still opens the header.
  EXPECT_TRUE(unwrap_attempt(on_disk->header, pw(kPassword)));
}

TEST_F(StoreBiometric, UnwrapRefusesWhatIsNotThisVaultsKey) {
  const crypto::Key bio = key_of(0x42);
  ASSERT_TRUE(enroll_biometric(v(), pw(kPassword), bio));
  const VaultHeader good = v().header;
  // Three kinds of refusal: a wrap that is absent or does not authenticate is wrong_password, a
  // field of the wrong shape is corrupted, and an unknown format is unsupported_version. The
  // biometric derivation does not use the costs, so raising m_cost_kib to 65537 is noticed through
  // the associated data. The 24-byte nonce is 48 hex digits; cut to 46 it decodes to 23 bytes.
  const struct {
    const char* what;
    std::function<void(VaultHeader&)> edit;
    std::uint8_t key;
    K expected;
  } cases[] = {
      {"another key", [](VaultHeader&) {}, 0x43, K::wrong_password},
      {"no wrap", [](VaultHeader& h) { h.bio_wrapped_mvk.reset(); }, 0x42, K::wrong_password},
      {"costs changed", [](VaultHeader& h) { h.kdf.m_cost_kib += 1; }, 0x42, K::wrong_password},
      {"another vault's check value", [](VaultHeader& h) { h.kdf_check = std::string(64, '0'); },
       0x42, K::wrong_password},
      {"the password wrap in its place", [](VaultHeader& h) { h.bio_wrapped_mvk = h.wrapped_mvk; },
       0x42, K::wrong_password},
      {"short nonce", [](VaultHeader& h) { h.bio_wrapped_mvk->nonce.resize(46); }, 0x42,
       K::corrupted},
      {"unknown format", [](VaultHeader& h) { h.format = "WF2"; }, 0x42, K::unsupported_version},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case. If edits piled up, the removed wrap of the second case would
    // leave the nonce edit with nothing to work on.
    VaultHeader h = good;
    c.edit(h);
    auto r = unwrap_biometric(h, key_of(c.key));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.expected) << c.what;
  }
}

TEST_F(StoreBiometric, EnrolmentChecksTheMasterPassword) {
  // Raw bytes are kept, so even a rewrite of the file with an equal header but different text
  // would be noticed.
  const auto before = testing::read_bytes(dir_ / "vault.json");
  auto r = enroll_biometric(v(), pw("not the password!"), key_of(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), K::wrong_password);
  EXPECT_FALSE(v().header.bio_wrapped_mvk);
  EXPECT_EQ(testing::read_bytes(dir_ / "vault.json"), before);
}

// A header write that fails at any step answers storage_error and keeps the
// header in memory; on disk the old header stays until the rename, and the
// master password opens whatever is there.
TEST_F(StoreBiometric, FailedHeaderWritesKeepTheVaultOpeningWithThePassword) {
  // Taken before any further write, as the set of names that must be found again after each
  // failure.
  const auto entries = dir_entries();
  std::vector<IoStep> steps;
  {
    // With no fail_at the hook lets the steps through and records them. One plain header write
    // therefore gives the list of steps to fail in turn below, and the list is read before the
    // hook goes out of scope.
    ScopedIoFaults watch({});
    ASSERT_TRUE(write_header(v().dir, v().header));
    steps = watch.steps();
  }
  const auto rename_at = static_cast<std::size_t>(
      std::find(steps.begin(), steps.end(), IoStep::rename) - steps.begin());
  // If no rename was recorded, find returns the end and rename_at equals the size, which would
  // make the comparison with step below meaningless.
  ASSERT_LT(rename_at, steps.size());

  const VaultHeader plain = v().header;
  ASSERT_TRUE(enroll_biometric(v(), pw(kPassword), key_of(7)));
  const VaultHeader enrolled = v().header;
  const struct {
    const char* what;
    // A reference to one of the two headers above, which must stay alive and unchanged while the
    // table is in use.
    const VaultHeader& start;
    std::function<std::expected<void, VaultError>(Vault&)> run;
  } ops[] = {
      {"enrol", plain, [](Vault& x) { return enroll_biometric(x, pw(kPassword), key_of(8)); }},
      {"enrol again", enrolled,
       [](Vault& x) { return enroll_biometric(x, pw(kPassword), key_of(8)); }},
      {"disable", enrolled, [](Vault& x) { return remove_biometric(x); }},
      {"re-arm", enrolled,
       [this](Vault& x) -> std::expected<void, VaultError> {
         // Re-arming needs the master key instead of the password. The new header is worked out
         // first and replace_header then stores it, so the injected failure reaches it there.
         auto next = biometric_rewrapped_header(x.header, mvk_, key_of(9));
         if (!next) return std::unexpected(next.error());
         return replace_header(x, std::move(*next));
       }},
  };
  for (const auto& op : ops) {
    for (std::size_t step = 0; step < steps.size(); ++step) {
      SCOPED_TRACE(std::string(op.what) + " failing at step " + std::to_string(step));
      // Memory and disk are both put back before each round, because a step failing after the
      // rename may have left the new header on disk.
      v().header = op.start;
      ASSERT_TRUE(write_header(v().dir, v().header));
      const auto file_before = testing::read_bytes(dir_ / "vault.json");
      std::expected<void, VaultError> r;
      {
        // The hook lives just for the operation, so the checks that follow read the directory
        // without injected failures.
        ScopedIoFaults faults({.fail_at = step});
        r = op.run(v());
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), K::storage);
      EXPECT_EQ(serialize_header(v().header), serialize_header(op.start));
      // The rename step itself belongs to this side: when it fails, the old file has not been
      // replaced. For later steps the new header may already be in place, so the bytes are not
      // compared.
      if (step <= rename_at) {
        EXPECT_EQ(testing::read_bytes(dir_ / "vault.json"), file_before);
      }
      EXPECT_EQ(dir_entries(), entries);  // no temporary file left behind
      // Whichever header is on disk differs at most in its biometric wrap, so
      // the password wrap and everything bound into it are as before.
      auto reopened = open_vault(dir_.path());
      ASSERT_TRUE(reopened);
      reopened->header.bio_wrapped_mvk = op.start.bio_wrapped_mvk;
      EXPECT_EQ(serialize_header(reopened->header), serialize_header(op.start));
    }
    // Done once per operation, on the header its last failing step left behind, as this unwrap
    // runs the full key derivation.
    auto mvk = unwrap_attempt(open_vault(dir_.path())->header, pw(kPassword));
    ASSERT_TRUE(mvk);
    EXPECT_TRUE(same(*mvk, mvk_));
  }
}

TEST_F(StoreBiometric, DisablingRemovesTheWrapAndKeepsTheRest) {
  ASSERT_TRUE(enroll_biometric(v(), pw(kPassword), key_of(7)));
  // The expected header is the enrolled one with its wrap cleared, so a change to any other stored
  // field by remove_biometric would show.
  VaultHeader expected = v().header;
  expected.bio_wrapped_mvk.reset();
  ASSERT_TRUE(remove_biometric(v()));
  EXPECT_EQ(serialize_header(v().header), serialize_header(expected));
  auto on_disk = open_vault(dir_.path());
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(serialize_header(on_disk->header), serialize_header(expected));
  // A header without a wrap answers wrong_password, the same kind as a wrong key, so callers
  // cannot tell the two apart by the error.
  EXPECT_EQ(unwrap_biometric(on_disk->header, key_of(7)).error(), K::wrong_password);
}

}  // namespace
}  // namespace wf::vault

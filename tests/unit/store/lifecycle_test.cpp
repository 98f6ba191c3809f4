// Open, unlock with the lock-out, create and password change.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fsio/temp_dir.hpp"
#include "store/store_util.hpp"
#include "wf/vault/fsio_test_hooks.hpp"
#include "wf/vault/vault.hpp"

namespace wf::vault {
namespace {

using K = VaultError::Kind;

constexpr NewKeyCosts kCheap{65536, 2};
// Milliseconds since the epoch, the unit of the times passed to the vault functions here; lock-out
// waits are in seconds and get multiplied by 1000.
constexpr std::int64_t kNow = 1700000000000;

std::span<const std::uint8_t> pw(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::string_view kPassword = "correct horse battery";

// Needs an unlocked vault, because the index lives in the session and a locked vault has none.
std::string index_text(const Vault& v) {
  const auto b = serialize_index(v.session->index);
  return std::string(b.begin(), b.end());
}

std::expected<void, VaultError> fail(K k) {
  return std::unexpected(VaultError(k));
}

// Five failures are free. From the sixth the wait is 10 s and doubles each time: the tenth gives
// 10 * 2^4 = 160. The eleventh would give 320 and is held at 300. The largest counter value makes
// sure that the doubling does not overflow.
TEST(StoreLockout, WaitTable) {
  const struct {
    std::uint32_t failures;
    std::uint64_t wait;
  } cases[] = {{0, 0},    {1, 0},    {5, 0},      {6, 10},
               {7, 20},   {8, 40},   {9, 80},     {10, 160},
               {11, 300}, {12, 300}, {1000, 300}, {std::numeric_limits<std::uint32_t>::max(), 300}};
  for (const auto& c : cases) EXPECT_EQ(lockout_wait_secs(c.failures), c.wait) << c.failures;
}

TEST(StoreLockout, FailuresCountAndSetTheDeadline) {
  // A default-built vault is enough, as the failing path needs neither a directory nor a header.
  Vault v;
  for (std::uint32_t n = 1; n <= 12; ++n) {
    // The clock advances by one millisecond per attempt, so a deadline worked out from an earlier
    // attempt would not match. It also means that the later attempts arrive during the wait and
    // are still counted: finish_unlock does not enforce the wait itself.
    const std::int64_t now = kNow + n;
    auto r = finish_unlock(v, std::unexpected(VaultError(K::wrong_password)), now);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), K::wrong_password);
    EXPECT_EQ(v.failed_attempts, n);
    // Below six failures the deadline stays 0, meaning none. For n = 7 it is now + 20 * 1000.
    const std::int64_t expected =
        n < 6 ? 0 : now + static_cast<std::int64_t>(lockout_wait_secs(n)) * 1000;
    EXPECT_EQ(v.lockout_deadline, expected) << n;
  }
  // Any failure counts, not just a wrong password.
  auto r = finish_unlock(v, std::unexpected(VaultError(K::corrupted)), kNow);
  EXPECT_EQ(r.error(), K::corrupted);
  EXPECT_EQ(v.failed_attempts, 13u);
}

// Starting one below the maximum, the second failure must not wrap the counter to 0, which would
// lift the lock-out. The wait stays at 300 s, or 300000 ms.
TEST(StoreLockout, CounterSaturates) {
  Vault v;
  v.failed_attempts = std::numeric_limits<std::uint32_t>::max() - 1;
  for (int i = 0; i < 2; ++i) {
    (void)finish_unlock(v, std::unexpected(VaultError(K::wrong_password)), kNow);
  }
  EXPECT_EQ(v.failed_attempts, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(v.lockout_deadline, kNow + 300000);
}

// A failed attempt on a vault that is already open is counted, but it does not close the session.
TEST(StoreLockout, FailureKeepsAnExistingSession) {
  wf::testutil::TempDir dir;
  Vault v = testing::unlocked_vault(dir.path());
  (void)finish_unlock(v, std::unexpected(VaultError(K::wrong_password)), kNow);
  EXPECT_TRUE(v.unlocked());
}

TEST(StoreOpenVault, RefusesWhatIsNotAVault) {
  wf::testutil::TempDir dir;
  // A missing directory and an empty one both mean no_vault. The other kinds below say that
  // something is there, which must not be taken as room for a new vault.
  EXPECT_EQ(open_vault(dir / "missing").error(), K::no_vault);
  EXPECT_EQ(open_vault(dir.path()).error(), K::no_vault);
  // Something else under the header's name is an unreadable vault, never a missing one.
  std::filesystem::create_directory(dir / "vault.json");
  EXPECT_EQ(open_vault(dir.path()).error(), K::storage);
  std::filesystem::remove(dir / "vault.json");
  // The link's target does not exist, so a check that follows links would report nothing there.
  // The link itself has to count as something under that name.
  std::filesystem::create_symlink(dir / "nowhere", dir / "vault.json");
  EXPECT_EQ(open_vault(dir.path()).error(), K::storage);
  std::filesystem::remove(dir / "vault.json");
  wf::testutil::write_text(dir / "vault.json", "{not json");
  // The file can be read but its content is no header, hence codec and not storage.
  EXPECT_EQ(open_vault(dir.path()).error(), K::codec);
}

// The query may also write: a deadline more than 300000 ms ahead is cut back in the vault itself.
// With the clock set back, the wait then runs down from now; if just the answer were capped, it
// would stay at 300000 until the clock caught up.
TEST(StoreLockout, RemainingTimeNeverExceedsTheLongestStep) {
  const std::int64_t now = 1'000'000'000;
  const struct {
    std::int64_t deadline;
    std::uint64_t remaining;
    std::int64_t deadline_after;
  } cases[] = {
      {0, 0, 0},                                // none
      {now, 0, now},                            // ends exactly now
      {now + 1'001, 1'001, now + 1'001},        // running
      {now + 300'000, 300'000, now + 300'000},  // the longest step, untouched
      {now + 300'001, 300'000, now + 300'000},  // a clock set back: from now
      {std::numeric_limits<std::int64_t>::max(), 300'000, now + 300'000},
  };
  for (const auto& c : cases) {
    // A new vault for each case, because the call can change the deadline it is given.
    Vault v;
    v.lockout_deadline = c.deadline;
    EXPECT_EQ(lockout_remaining_ms(v, now), c.remaining) << c.deadline;
    EXPECT_EQ(v.lockout_deadline, c.deadline_after) << c.deadline;
  }
}

class StoreLifecycle : public ::testing::Test {
 protected:
  // create_vault hands back a vault that is already unlocked. Tests that need a locked one open
  // the same directory a second time.
  void SetUp() override {
    auto v = create_vault(dir_.path(), pw(kPassword), kCheap, kNow);
    ASSERT_TRUE(v) << v.error().text();
    created_.emplace(std::move(*v));
  }
  Vault& created() { return *created_; }

  // Declared first and so destroyed last, after the vault that uses the directory.
  wf::testutil::TempDir dir_;
  std::optional<Vault> created_;
};

TEST_F(StoreLifecycle, CreateWritesAnUnlockedVault) {
  const Vault& v = created();
  ASSERT_TRUE(v.unlocked());
  EXPECT_EQ(v.session->index.version, 1u);
  EXPECT_EQ(v.session->index.updated_at, kNow);
  EXPECT_EQ(v.session->unlocked_at, kNow);
  EXPECT_EQ(v.session->last_activity, kNow);
  EXPECT_EQ(v.failed_attempts, 0u);
  EXPECT_EQ(v.lockout_deadline, 0);
  EXPECT_EQ(v.header.format, "WF1");
  EXPECT_EQ(v.header.created_at, kNow);
  EXPECT_EQ(v.header.kdf.m_cost_kib, kCheap.m_cost_kib);
  EXPECT_EQ(v.header.kdf.t_cost, kCheap.t_cost);
  // NewKeyCosts has no member for this one; creation sets it to 1.
  EXPECT_EQ(v.header.kdf.p_cost, 1u);
  EXPECT_FALSE(v.header.bio_wrapped_mvk);
  for (const char* sub : {"records", "blobs", "blobkeys"}) {
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / sub)) << sub;
  }
  // The saved index is the session's and opens with its key.
  auto text = testing::open_independently(testing::read_bytes(dir_ / "index.wfi"), "WFI1", 2,
                                          v.session->keys.index());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"version":1,"updated_at":1700000000000,"entries":[],"folders":[],"files":[]})");
}

TEST_F(StoreLifecycle, OpenThenUnlockRoundTrip) {
  auto opened = open_vault(dir_.path());
  ASSERT_TRUE(opened) << opened.error().text();
  Vault& v = *opened;
  // Opening reads the header and derives nothing, so there is no session until finish_unlock
  // succeeds.
  EXPECT_FALSE(v.unlocked());
  EXPECT_EQ(serialize_header(v.header), serialize_header(created().header));

  // Unlocking has two halves: unwrap_attempt works from the header alone and leaves the counters
  // untouched, then finish_unlock takes its result, counts a failure or loads the index, and sets
  // the session.
  auto wrong = unwrap_attempt(v.header, pw("not the password!"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), K::wrong_password);
  EXPECT_FALSE(finish_unlock(v, std::move(wrong), kNow + 1));
  EXPECT_EQ(v.failed_attempts, 1u);

  auto right = unwrap_attempt(v.header, pw(kPassword));
  ASSERT_TRUE(right) << right.error().text();
  ASSERT_TRUE(finish_unlock(v, std::move(right), kNow + 2));
  ASSERT_TRUE(v.unlocked());
  // The failure counted above is cleared by the success, together with the deadline.
  EXPECT_EQ(v.failed_attempts, 0u);
  EXPECT_EQ(v.lockout_deadline, 0);
  EXPECT_EQ(v.session->unlocked_at, kNow + 2);
  EXPECT_EQ(v.session->last_activity, kNow + 2);
  EXPECT_EQ(v.session->index.version, 1u);
  const auto& a = v.session->keys;
  const auto& b = created().session->keys;
  // Compares the five subkeys of the two sessions. One was set up at creation and the other from
  // the password, so equality shows that both come from the same master key.
  for (auto [x, y] : {std::pair{&a.index(), &b.index()}, std::pair{&a.record(), &b.record()},
                      std::pair{&a.filewrap(), &b.filewrap()}, std::pair{&a.backup(), &b.backup()},
                      std::pair{&a.reuse(), &b.reuse()}}) {
    EXPECT_TRUE(std::equal(x->span().begin(), x->span().end(), y->span().begin()));
  }
}

TEST_F(StoreLifecycle, UnlockWithoutIndexIsCorruptedAndNotCounted) {
  auto opened = open_vault(dir_.path());
  ASSERT_TRUE(opened);
  std::filesystem::remove(dir_ / "index.wfi");
  // Not zero, so that a counter wrongly reset would show as well as one wrongly raised.
  opened->failed_attempts = 3;
  // The password is right and the failure comes after the key was unwrapped, so it is no guess to
  // be counted. An error passed in as the attempt's own result does count, whatever its kind.
  auto r = finish_unlock(*opened, unwrap_attempt(opened->header, pw(kPassword)), kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), K::corrupted);  // not an item that is missing, a damaged vault
  EXPECT_EQ(opened->failed_attempts, 3u);
  EXPECT_FALSE(opened->unlocked());
}

TEST_F(StoreLifecycle, AlteredCostsFailAsWrongPassword) {
  VaultHeader h = created().header;
  h.kdf.t_cost += 1;  // still within range, but bound into the wrapped key
  auto r = unwrap_attempt(h, pw(kPassword));
  ASSERT_FALSE(r);
  // Other costs derive another key from the same password, so the altered header cannot be told
  // from a mistyped password.
  EXPECT_EQ(r.error(), K::wrong_password);
}

TEST_F(StoreLifecycle, ForeignCheckValueIsCorrupted) {
  VaultHeader h = created().header;
  h.kdf_check = std::string(64, '0');
  auto r = unwrap_attempt(h, pw(kPassword));
  ASSERT_FALSE(r);
  // Password and costs are right here, so the mismatch is put down to the header. The biometric
  // path answers wrong_password for the same edit.
  EXPECT_EQ(r.error(), K::corrupted);
}

TEST_F(StoreLifecycle, CreateRefusesAnExistingVault) {
  auto r = create_vault(dir_.path(), pw(kPassword), kCheap, kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), K::vault_exists);
}

TEST(StoreCreate, RefusesTheLeftoversOfAVaultWithoutItsHeader) {
  // An interrupted creation leaves empty folders only: a new vault may go there.
  {
    // ensure_layout makes the subfolders and no files, which is the state that has to pass as
    // empty.
    wf::testutil::TempDir dir;
    ASSERT_TRUE(ensure_layout(dir.path()));
    EXPECT_TRUE(leftover_vault_files(dir.path()).empty());
    EXPECT_TRUE(create_vault(dir.path(), pw(kPassword), kCheap, kNow));
  }
  const struct {
    const char* what;
    std::vector<std::string> files;
  } cases[] = {
      {"index", {"index.wfi"}},
      {"a record", {"records/ab.wfr"}},
      {"a blob and its key", {"blobs/c.wfb", "blobkeys/c.wfk"}},
  };
  for (const auto& c : cases) {
    wf::testutil::TempDir dir;
    ASSERT_TRUE(ensure_layout(dir.path()));
    // The content need not be valid: the presence of a file under these names is enough to refuse.
    for (const auto& f : c.files) wf::testutil::write_text(dir / f, "old");
    auto r = create_vault(dir.path(), pw(kPassword), kCheap, kNow);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), K::vault_exists) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "vault.json")) << c.what;
    // The refusal must also leave the old files exactly as they were, since they may be what
    // remains of a vault whose header was lost.
    for (const auto& f : c.files) EXPECT_EQ(wf::testutil::read_text(dir / f), "old") << c.what;
  }
  wf::testutil::TempDir dir;
  ASSERT_TRUE(ensure_layout(dir.path()));
  wf::testutil::write_text(dir / "index.wfi", "old");
  wf::testutil::write_text(dir / "records/x.wfr", "old");
  // Files inside a subfolder are reported by the folder's name, so records/x.wfr appears as
  // "records".
  EXPECT_EQ(leftover_vault_files(dir.path()), (std::vector<std::string>{"index.wfi", "records"}));
}

TEST(StoreCreate, ShortPasswordLeavesNoVault) {
  wf::testutil::TempDir dir;
  // Eleven bytes are too few, while the 21 of kPassword pass.
  auto r = create_vault(dir.path(), pw("elevenbytes"), kCheap, kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), K::weak_master_password);
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.json"));
  EXPECT_EQ(open_vault(dir.path()).error(), K::no_vault);
}

TEST(StoreCreate, FailedIndexWriteLeavesNoHeader) {
  wf::testutil::TempDir dir;
  ASSERT_TRUE(ensure_layout(dir.path()));
  // Filled inside the fault scope and examined after it, so that creation alone runs under the
  // injected failure.
  std::optional<std::expected<Vault, VaultError>> r;
  {
    test_hooks::ScopedIoFaults faults({.fail_at = 0});
    r.emplace(create_vault(dir.path(), pw(kPassword), kCheap, kNow));
  }
  // The star matters: r alone would test whether the optional is filled, *r tests whether the
  // creation succeeded.
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error(), K::storage);
  // The header is what makes a directory a vault, so a creation that fails at its first write must
  // not have put one there.
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.json"));
}

// Each write step of a creation failing in turn: what is left is either no
// vault at all, so that creating again works, or a whole one that opens.
TEST(StoreCreate, AFailedCreationLeavesNothingInTheWayOfTheNext) {
  std::size_t steps = 0;
  {
    wf::testutil::TempDir dir;
    // A run without failures counts the steps, which sets how many rounds follow.
    test_hooks::ScopedIoFaults count({});
    ASSERT_TRUE(create_vault(dir.path(), pw(kPassword), kCheap, kNow));
    steps = count.steps().size();
  }
  // Guards the loop below: with no steps recorded it would pass without testing anything.
  ASSERT_GT(steps, 4u);
  for (std::size_t step = 0; step < steps; ++step) {
    wf::testutil::TempDir dir;
    std::optional<std::expected<Vault, VaultError>> r;
    {
      test_hooks::ScopedIoFaults faults({.fail_at = step});
      r.emplace(create_vault(dir.path(), pw(kPassword), kCheap, kNow));
    }
    // Creation may succeed in spite of the failed step; then there is nothing left over to check.
    if (*r) continue;
    // Failure was reported although the header is in place. That is acceptable as long as the
    // vault opens.
    if (header_exists(dir.path())) {
      EXPECT_TRUE(open_vault(dir.path()).has_value()) << "step " << step;
      continue;
    }
    // Without a header, a remaining file would make the next create_vault answer vault_exists and
    // block the directory, so the failed creation has to clean up after itself.
    const auto left = leftover_vault_files(dir.path());
    EXPECT_TRUE(left.empty()) << "step " << step << ": " << (left.empty() ? "" : left.front());
    EXPECT_TRUE(create_vault(dir.path(), pw(kPassword), kCheap, kNow)) << "step " << step;
  }
}

// Something other than a header where it goes: refused before anything is written.
TEST(StoreCreate, AFolderWhereTheHeaderGoesIsRefusedFirst) {
  wf::testutil::TempDir dir;
  std::filesystem::create_directories(dir / "vault.json");
  EXPECT_EQ(leftover_vault_files(dir.path()), (std::vector<std::string>{"vault.json"}));
  auto r = create_vault(dir.path(), pw(kPassword), kCheap, kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), K::vault_exists);
  // The index is absent, so the refusal came before creation wrote it.
  EXPECT_FALSE(std::filesystem::exists(dir / "index.wfi"));
  // remove deletes a directory only when it is empty, so this step also shows that nothing was put
  // inside.
  std::filesystem::remove(dir / "vault.json");
  EXPECT_TRUE(create_vault(dir.path(), pw(kPassword), kCheap, kNow));
}

TEST_F(StoreLifecycle, ChangePasswordRewrapsAndKeepsTheSession) {
  Vault& v = created();
  // Pretend biometric unlock was enrolled; a new password must drop it.
  v.header.bio_wrapped_mvk = v.header.wrapped_mvk;
  ASSERT_TRUE(write_header(v.dir, v.header));
  const VaultHeader before = v.header;
  const std::string index_before = index_text(v);
  // Copied before the change, to compare with the session's key afterwards.
  crypto::Key record_key = v.session->keys.record();

  auto r = change_password(v, pw(kPassword), pw("a brand new passphrase"), kCheap);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(v.header.bio_wrapped_mvk);
  // The password gets a new salt and a new wrap while the master key inside stays the same. That
  // is why the check value, the subkeys and the index need no change.
  EXPECT_NE(v.header.kdf.salt, before.kdf.salt);
  EXPECT_NE(v.header.wrapped_mvk.ciphertext, before.wrapped_mvk.ciphertext);
  EXPECT_EQ(v.header.vault_id, before.vault_id);
  EXPECT_EQ(v.header.kdf_check, before.kdf_check);
  EXPECT_EQ(v.header.created_at, before.created_at);
  ASSERT_TRUE(v.unlocked());
  EXPECT_TRUE(std::equal(record_key.span().begin(), record_key.span().end(),
                         v.session->keys.record().span().begin()));
  EXPECT_EQ(index_text(v), index_before);

  auto on_disk = open_vault(dir_.path());
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(serialize_header(on_disk->header), serialize_header(v.header));
  EXPECT_EQ(unwrap_attempt(on_disk->header, pw(kPassword)).error(), K::wrong_password);
  auto fresh = unwrap_attempt(on_disk->header, pw("a brand new passphrase"));
  ASSERT_TRUE(fresh);
  // Loading the index succeeds with the new password although index.wfi was not rewritten, because
  // its key derives from the unchanged master key.
  EXPECT_TRUE(finish_unlock(*on_disk, std::move(fresh), kNow));
}

// The three failures follow one another on the same vault, and a single comparison at the end
// covers them together.
TEST_F(StoreLifecycle, ChangePasswordFailuresLeaveTheHeader) {
  Vault& v = created();
  const std::string before = serialize_header(v.header);
  const auto file_before = testing::read_bytes(dir_ / "vault.json");

  auto wrong = change_password(v, pw("not the password!"), pw("a brand new passphrase"), kCheap);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), K::wrong_password);
  // A wrong old password given here does not count towards the lock-out, which finish_unlock alone
  // raises in these tests.
  EXPECT_EQ(v.failed_attempts, 0u);

  auto weak = change_password(v, pw(kPassword), pw("short"), kCheap);
  ASSERT_FALSE(weak);
  EXPECT_EQ(weak.error(), K::weak_master_password);

  std::expected<void, VaultError> io = fail(K::storage);
  {
    // Passwords are fine this time and the first write step fails, so the new header was ready and
    // must still not reach the vault in memory.
    test_hooks::ScopedIoFaults faults({.fail_at = 0});
    io = change_password(v, pw(kPassword), pw("a brand new passphrase"), kCheap);
  }
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error(), K::storage);

  EXPECT_EQ(serialize_header(v.header), before);
  EXPECT_EQ(testing::read_bytes(dir_ / "vault.json"), file_before);
  EXPECT_TRUE(unwrap_attempt(v.header, pw(kPassword)));
}

TEST_F(StoreLifecycle, ChangedHeaderIsWorkedOutOnACopyAndStopsBetweenDerivations) {
  Vault& v = created();
  const std::string before = serialize_header(v.header);
  const auto file_before = testing::read_bytes(dir_ / "vault.json");

  int asked = 0;
  // The callback counts its calls and asks to stop at the first one. The result is locked, and a
  // count of 1 shows that it was not asked again after saying yes.
  auto stopped = password_changed_header(v.header, pw(kPassword), pw("a brand new passphrase"),
                                         kCheap, [&] { return ++asked > 0; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), K::locked);
  EXPECT_EQ(asked, 1);
  // A wrong old password is told as such, before any stop is asked.
  asked = 0;
  auto wrong =
      password_changed_header(v.header, pw("not the password!"), pw("a brand new passphrase"),
                              kCheap, [&] { return ++asked > 0; });
  EXPECT_EQ(wrong.error(), K::wrong_password);
  // The old password is checked by the first derivation, before the callback is consulted, so a
  // wrong password is reported even if a stop is wanted.
  EXPECT_EQ(asked, 0);

  auto next = password_changed_header(v.header, pw(kPassword), pw("a brand new passphrase"), kCheap,
                                      [] { return false; });
  ASSERT_TRUE(next);
  EXPECT_TRUE(unwrap_attempt(*next, pw("a brand new passphrase")));
  EXPECT_FALSE(same_header(*next, v.header));
  // Working out the new header changes neither the vault nor the file. A caller can therefore do
  // the slow derivations on a copy and drop the result.
  EXPECT_EQ(serialize_header(v.header), before);
  EXPECT_EQ(testing::read_bytes(dir_ / "vault.json"), file_before);

  // This is the step that takes effect: replace_header writes the file and updates the header in
  // memory, and both are checked.
  ASSERT_TRUE(replace_header(v, *next));
  EXPECT_TRUE(same_header(v.header, *next));
  auto on_disk = open_vault(dir_.path());
  ASSERT_TRUE(on_disk);
  EXPECT_TRUE(same_header(on_disk->header, *next));
}

TEST_F(StoreLifecycle, ChangePasswordWhileLockedStaysLocked) {
  auto opened = open_vault(dir_.path());
  ASSERT_TRUE(opened);
  // The old password gives the master key straight from the header, so no session is needed, and
  // none is left open afterwards.
  ASSERT_TRUE(change_password(*opened, pw(kPassword), pw("a brand new passphrase"), kCheap));
  EXPECT_FALSE(opened->unlocked());
}

}  // namespace
}  // namespace wf::vault

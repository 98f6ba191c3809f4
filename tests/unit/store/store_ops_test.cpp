// Store operations: entry order, folder re-homing, counters and the write
// order between item records and the index.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fsio/temp_dir.hpp"
#include "store/store_util.hpp"
#include "wf/vault/fsio_test_hooks.hpp"
#include "wf/vault/vault.hpp"

namespace wf::vault {
namespace {

using testing::id_of;
using K = VaultError::Kind;
using test_hooks::IoStep;
using test_hooks::ScopedIoFaults;

// Leaves name_lower and reuse_tag unset so that tests can see the store fill them in. The fixed
// times 10 and 20 differ from the now values that tests pass to the operations, which shows
// whether a time came from the entry or from the call.
IndexEntry entry(std::uint8_t b, std::string name, std::optional<Id> folder = std::nullopt) {
  IndexEntry e;
  e.id = id_of(b);
  e.item_type = "login";
  e.name = std::move(name);
  e.folder = folder;
  e.created_at = 10;
  e.updated_at = 20;
  return e;
}

// Carries a password field even when the password is empty, so record(3, "") exercises the
// empty-value case, not the missing-field case. A test that needs the field missing builds its
// ItemSecret by hand.
ItemSecret record(std::uint8_t b, std::string_view password) {
  ItemSecret s;
  s.id = id_of(b);
  s.fields.push_back(Field{"username", "Username", FieldKind::text, crypto::SecretString("me")});
  s.fields.push_back(
      Field{"password", "Password", FieldKind::secret, crypto::SecretString(password)});
  return s;
}

// Keeps the stored order, so comparing the result with a literal vector checks membership, order
// and absence of duplicates at once.
std::vector<Id> entry_ids(const VaultIndex& ix) {
  std::vector<Id> ids;
  for (const auto& e : ix.entries) ids.push_back(e.id);
  return ids;
}

// Recomputes a reuse tag directly with libsodium, so the expected value does not come from the
// code under test. The tag is HMAC-SHA256 of the value under the given key.
std::string independent_tag(const crypto::Key& key, std::string_view value) {
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256(mac.data(), reinterpret_cast<const unsigned char*>(value.data()),
                         value.size(), key.data());
  // Half of the 32-byte MAC is kept: 16 bytes become 32 hex characters.
  return to_hex(std::span(mac).first(16));
}

// The outcome without its value, so operations of every result type fit one table.
template <class T>
std::expected<void, VaultError> status(const std::expected<T, VaultError>& r) {
  if (r) return {};
  return std::unexpected(r.error());
}

// Gives each test its own directory and an unlocked vault whose empty index is already saved at
// version 1. The version counts in the tests build on that: three successful operations leave it
// at 4.
class StoreOps : public ::testing::Test {
 protected:
  // Can be called again within a test. It then replaces the vault with one that has new random
  // keys and an empty index, saved over the index in the same directory.
  void SetUp() override { v_ = testing::unlocked_vault(dir_.path()); }

  VaultIndex& ix() { return v_.session->index; }
  // Decodes the index file afresh with the session's index key, so a test can tell what was
  // persisted from what is merely held in memory.
  VaultIndex on_disk() {
    auto loaded = load_index(dir_.path(), v_.session->keys.index());
    // The streamed error text is evaluated only when the expectation fails, so error() is not
    // called on a result that holds a value.
    EXPECT_TRUE(loaded) << loaded.error().text();
    // An empty index is returned after a failed load, so the caller's comparisons fail normally
    // instead of dereferencing a missing value.
    return loaded ? std::move(*loaded) : VaultIndex{};
  }
  // Saves an item the way the item commands do: record first, then the entry.
  void save_item(std::uint8_t b, std::string name, std::string_view password = "pw",
                 std::optional<Id> folder = std::nullopt, std::int64_t now = 100) {
    // The same record goes to both calls, because put_item_entry derives the entry's reuse tag
    // from the record's password field.
    const ItemSecret s = record(b, password);
    // A failed ASSERT here returns from this helper alone; the calling test carries on with the
    // failure recorded.
    ASSERT_TRUE(write_record(v_, s));
    ASSERT_TRUE(put_item_entry(v_, entry(b, std::move(name), folder), s, now));
  }

  wf::testutil::TempDir dir_;
  Vault v_;
};

TEST_F(StoreOps, EveryOperationNeedsTheSession) {
  // A default-constructed Vault has no session, which is what makes it locked. The directory is
  // real, so a refusal can't be put down to a missing path.
  Vault locked;
  locked.dir = dir_.path();
  const Id id = id_of(1);
  const std::vector<std::pair<const char*, std::function<std::expected<void, VaultError>()>>> ops =
      {
          {"read_record", [&] { return status(read_record(locked, id)); }},
          {"write_record", [&] { return write_record(locked, record(1, "x")); }},
          {"save_index", [&] { return save_index(locked); }},
          {"put_item_entry",
           [&] { return put_item_entry(locked, entry(1, "a"), record(1, "x"), 1); }},
          {"remove_item_entry", [&] { return remove_item_entry(locked, id, 1); }},
          {"mark_used", [&] { return mark_used(locked, id, 1); }},
          {"toggle_favorite", [&] { return status(toggle_favorite(locked, id, 1)); }},
          {"add_folder",
           [&] {
             return add_folder(locked, Folder{id, "F", {}}, 1);
           }},
          {"rename_folder", [&] { return rename_folder(locked, id, "G", 1); }},
          {"remove_folder", [&] { return remove_folder(locked, id, 1); }},
      };
  for (const auto& [name, op] : ops) {
    auto r = op();
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), K::locked) << name;
  }
  // write_record ran above with this same id, so the absent file shows that the lock check comes
  // before any record is written.
  EXPECT_FALSE(std::filesystem::exists(record_path(dir_.path(), id)));
}

TEST_F(StoreOps, UnknownIdentifiersAreNotFound) {
  save_item(1, "One");
  // Taken after the item is saved, so the final comparison shows that a failed lookup does not
  // advance the version.
  const std::uint64_t version = ix().version;
  const Id missing = id_of(9);
  const std::vector<std::pair<const char*, std::function<std::expected<void, VaultError>()>>> ops =
      {
          {"read_record", [&] { return status(read_record(v_, missing)); }},
          {"remove_item_entry", [&] { return remove_item_entry(v_, missing, 1); }},
          {"mark_used", [&] { return mark_used(v_, missing, 1); }},
          {"toggle_favorite", [&] { return status(toggle_favorite(v_, missing, 1)); }},
          {"rename_folder", [&] { return rename_folder(v_, missing, "G", 1); }},
          {"remove_folder", [&] { return remove_folder(v_, missing, 1); }},
      };
  for (const auto& [name, op] : ops) {
    auto r = op();
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), K::not_found) << name;
  }
  EXPECT_EQ(ix().version, version);
}

TEST_F(StoreOps, ReadRecordConsultsTheIndexFirst) {
  // A record file that no entry names stays unreachable.
  ASSERT_TRUE(write_record(v_, record(4, "orphan")));
  // write_record does not touch the index, so the record file for id 4 exists with no entry and
  // the lookup must stop at the index.
  EXPECT_EQ(read_record(v_, id_of(4)).error(), K::not_found);
  save_item(5, "Five", "secret5");
  auto r = read_record(v_, id_of(5));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->field("password")->value.view(), "secret5");
}

TEST_F(StoreOps, PutAppendsNewAndReplacesInPlace) {
  save_item(1, "Alpha");
  save_item(2, "Beta");
  save_item(3, "Gamma");
  // The fixture's version 1 plus one for each of the three saves.
  EXPECT_EQ(ix().version, 4u);
  // Reuses id 2 with a new name and time. The name holds a non-ASCII UTF-8 letter, so the
  // lowercase check below covers more than A to Z.
  save_item(2, "BETA \xC3\x84", "pw", std::nullopt, 555);
  EXPECT_EQ(entry_ids(ix()), (std::vector{id_of(1), id_of(2), id_of(3)}));
  EXPECT_EQ(ix().entries[1].name, "BETA \xC3\x84");
  // The caller never set name_lower; the store derives it from the name, turning the bytes C3 84
  // into C3 A4.
  EXPECT_EQ(ix().entries[1].name_lower, "beta \xC3\xA4");
  EXPECT_EQ(ix().version, 5u);
  // The index takes its time from the now argument, not from the entry, whose own updated_at was
  // passed as 20.
  EXPECT_EQ(ix().updated_at, 555);
  const VaultIndex disk = on_disk();
  EXPECT_EQ(entry_ids(disk), entry_ids(ix()));
  EXPECT_EQ(disk.version, 5u);
}

TEST_F(StoreOps, ReuseTagFollowsThePasswordField) {
  save_item(1, "A", "hunter2");
  save_item(2, "B", "hunter2");
  save_item(3, "C", "different");
  save_item(4, "D", "");
  const auto& e = ix().entries;
  // Guards the dereference on the next line.
  ASSERT_TRUE(e[0].reuse_tag);
  EXPECT_EQ(*e[0].reuse_tag, independent_tag(v_.session->keys.reuse(), "hunter2"));
  // Items 1 and 2 share a password but not an id, so equal tags show that the id plays no part in
  // the tag.
  EXPECT_EQ(e[0].reuse_tag, e[1].reuse_tag);
  EXPECT_NE(e[0].reuse_tag, e[2].reuse_tag);
  // An empty password gets no tag at all, so items without a password are not reported as sharing
  // one.
  EXPECT_FALSE(e[3].reuse_tag);

  // Saving without a password field clears a stale tag, even one the caller passed.
  ItemSecret no_password;
  no_password.id = id_of(1);
  IndexEntry stale = entry(1, "A");
  stale.reuse_tag = "ffffffffffffffffffffffffffffffff";
  ASSERT_TRUE(put_item_entry(v_, stale, no_password, 200));
  EXPECT_FALSE(ix().entries[0].reuse_tag);
}

TEST_F(StoreOps, RemovingTheMiddleItemKeepsTheOrderAndDropsTheRecord) {
  save_item(1, "A");
  save_item(2, "B");
  save_item(3, "C");
  ASSERT_TRUE(std::filesystem::exists(record_path(dir_.path(), id_of(2))));
  // Removing the middle entry would expose a swap-with-last removal, which passes unnoticed when
  // the last item is removed.
  ASSERT_TRUE(remove_item_entry(v_, id_of(2), 300));
  EXPECT_EQ(entry_ids(ix()), (std::vector{id_of(1), id_of(3)}));
  EXPECT_EQ(entry_ids(on_disk()), (std::vector{id_of(1), id_of(3)}));
  EXPECT_FALSE(std::filesystem::exists(record_path(dir_.path(), id_of(2))));
  EXPECT_TRUE(std::filesystem::exists(record_path(dir_.path(), id_of(1))));
}

TEST_F(StoreOps, RemoveSavesTheIndexBeforeUnlinkingTheRecord) {
  save_item(1, "A");
  // With no failure position set, the hook just records the I/O steps.
  ScopedIoFaults watch({});
  ASSERT_TRUE(remove_item_entry(v_, id_of(1), 300));
  const auto& steps = watch.steps();
  const auto rename = std::find(steps.begin(), steps.end(), IoStep::rename);
  const auto unlink = std::find(steps.begin(), steps.end(), IoStep::unlink);
  ASSERT_NE(rename, steps.end());
  ASSERT_NE(unlink, steps.end());
  // Compares positions in the step list. In the opposite order, an interruption between the two
  // steps would leave an entry naming a record that is gone.
  EXPECT_LT(rename, unlink);
}

TEST_F(StoreOps, FailedIndexSaveOnRemoveKeepsRecordAndOldIndex) {
  save_item(1, "A");
  save_item(2, "B");
  std::expected<void, VaultError> r;
  {
    // Steps are counted from zero, so the very first I/O step of the removal fails. The fault ends
    // with this block, which lets the checks and the retry below do normal I/O.
    ScopedIoFaults faults({.fail_at = 0});
    r = remove_item_entry(v_, id_of(1), 300);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), K::storage);
  EXPECT_TRUE(std::filesystem::exists(record_path(dir_.path(), id_of(1))));
  EXPECT_EQ(entry_ids(on_disk()), (std::vector{id_of(1), id_of(2)}));
  // Memory went back with the disk: the item is still there, and can still go.
  EXPECT_EQ(entry_ids(ix()), (std::vector{id_of(1), id_of(2)}));
  ASSERT_TRUE(remove_item_entry(v_, id_of(1), 301));
  EXPECT_EQ(entry_ids(on_disk()), (std::vector{id_of(2)}));
}

TEST_F(StoreOps, FailedIndexSaveAfterRecordWriteLeavesOldIndexAndNewRecord) {
  save_item(1, "A");
  const ItemSecret s = record(2, "new");
  ASSERT_TRUE(write_record(v_, s));
  std::expected<void, VaultError> r;
  {
    ScopedIoFaults faults({.fail_at = 0});
    r = put_item_entry(v_, entry(2, "B"), s, 400);
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), K::storage);
  EXPECT_EQ(entry_ids(on_disk()), (std::vector{id_of(1)}));
  // Reads the file directly because read_record would answer not_found: the failed save left no
  // entry for id 2.
  auto rec = read_record_file(dir_.path(), v_.session->keys.record(), id_of(2));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->field("password")->value.view(), "new");
  EXPECT_EQ(entry_ids(ix()), (std::vector{id_of(1)}));
}

// Every operation that saves the index, with the save failing at each of its
// steps: the index in memory must equal the one on disk (the session cannot
// show what the next unlock would not find), and the vault keeps working.
TEST_F(StoreOps, AFailedIndexSaveLeavesMemoryAsOnDisk) {
  const Id folder = id_of(0xf0);
  const Id child = id_of(0xf1);
  struct Op {
    const char* name;
    std::function<std::expected<void, VaultError>()> run;
  };
  // The lambdas reach the vault through the fixture and hold no copy of it, so they act on
  // whatever vault the latest SetUp installed.
  const std::vector<Op> ops = {
      {"put new", [&] { return put_item_entry(v_, entry(9, "New"), record(9, "n"), 500); }},
      {"put existing",
       [&] { return put_item_entry(v_, entry(1, "Renamed", child), record(1, "x"), 500); }},
      {"remove item", [&] { return remove_item_entry(v_, id_of(2), 500); }},
      {"mark used", [&] { return mark_used(v_, id_of(1), 500); }},
      {"toggle favourite", [&] { return status(toggle_favorite(v_, id_of(1), 500)); }},
      {"add folder",
       [&] {
         return add_folder(v_, Folder{id_of(0xf9), "More", std::nullopt}, 500);
       }},
      {"rename folder", [&] { return rename_folder(v_, folder, "Other", 500); }},
      {"remove folder", [&] { return remove_folder(v_, folder, 500); }},
      {"add a batch",
       [&] {
         const std::vector<ItemSecret> records = {record(7, "a"), record(8, "b")};
         return add_item_entries(v_, {entry(7, "Seven"), entry(8, "Eight")}, records, 500);
       }},
  };
  // Each step of an index save up to and including its rename.
  std::vector<IoStep> save_steps;
  {
    ScopedIoFaults watch({});
    // A trial save with nothing changed measures the step sequence, so the test does not hard-code
    // how many steps a save takes.
    ASSERT_TRUE(save_index(v_));
    save_steps = watch.steps();
  }
  // If the rename is at position 3, the loop below runs with failures at 0, 1, 2 and 3. Later
  // steps are left out because the new index is already in place by then, and the old one could
  // not be expected on disk.
  const auto rename_at = static_cast<std::size_t>(
      std::find(save_steps.begin(), save_steps.end(), IoStep::rename) - save_steps.begin());
  // Without a rename in the list, find returns end and rename_at equals the size, which this
  // rejects.
  ASSERT_LT(rename_at, save_steps.size());
  for (std::size_t step = 0; step <= rename_at; ++step) {
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(op.name) + " failing at step " + std::to_string(step));
      // The previous pass ended with a successful operation, so every combination of step and
      // operation needs a fresh vault.
      SetUp();
      ASSERT_TRUE(add_folder(v_, Folder{folder, "Work", std::nullopt}, 50));
      ASSERT_TRUE(add_folder(v_, Folder{child, "Sub", folder}, 51));
      save_item(1, "A", "pw", folder);
      save_item(2, "B", "pw", child);
      // Comparing serialized bytes covers the whole stored index, including version and times,
      // without listing members.
      const crypto::SecretBytes before = serialize_index(ix());
      std::expected<void, VaultError> r;
      {
        ScopedIoFaults faults({.fail_at = step});
        r = op.run();
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(serialize_index(ix()), before);
      EXPECT_EQ(serialize_index(on_disk()), before);
      // The same operation succeeds afterwards and both sides agree again.
      ASSERT_TRUE(op.run());
      EXPECT_EQ(serialize_index(ix()), serialize_index(on_disk()));
      // Catches an operation that reports success yet changes nothing, which the equality above
      // would let through.
      EXPECT_NE(serialize_index(ix()), before);
    }
  }
}

TEST_F(StoreOps, ABatchIsAppendedInOrderWithOneSaveAndReuseTags) {
  save_item(1, "A", "shared");
  const std::uint64_t version = ix().version;
  // Records pair with the entries by position. Their passwords cover a match with the existing
  // item, an empty value and a different one.
  const std::vector<ItemSecret> records = {record(2, "shared"), record(3, ""), record(4, "other")};
  for (const auto& r : records) ASSERT_TRUE(write_record(v_, r));
  ASSERT_TRUE(add_item_entries(v_, {entry(2, "B"), entry(3, "C"), entry(4, "D")}, records, 900));
  // One step for the whole batch; saving per item would have added three.
  EXPECT_EQ(ix().version, version + 1);
  EXPECT_EQ(entry_ids(on_disk()), (std::vector{id_of(1), id_of(2), id_of(3), id_of(4)}));
  EXPECT_EQ(ix().entries[1].reuse_tag, ix().entries[0].reuse_tag);
  EXPECT_FALSE(ix().entries[2].reuse_tag.has_value());
  EXPECT_NE(ix().entries[3].reuse_tag, ix().entries[0].reuse_tag);
  EXPECT_EQ(ix().entries[3].name_lower, "d");
}

TEST_F(StoreOps, FailedRecordWriteLeavesTheIndexUntouched) {
  save_item(1, "A");
  // Raw file bytes are compared, not a decoded index, so any change to the file shows up.
  const auto before = testing::read_bytes(dir_ / "index.wfi");
  std::expected<void, VaultError> r;
  {
    ScopedIoFaults faults({.fail_at = 0});
    r = write_record(v_, record(2, "new"));
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(testing::read_bytes(dir_ / "index.wfi"), before);
  EXPECT_FALSE(std::filesystem::exists(record_path(dir_.path(), id_of(2))));
}

TEST_F(StoreOps, MarkUsedAndFavoriteChangeOnlyTheirMember) {
  save_item(1, "A");
  const IndexEntry before = ix().entries[0];
  const std::uint64_t version = ix().version;

  ASSERT_TRUE(mark_used(v_, id_of(1), 700));
  EXPECT_EQ(ix().entries[0].last_used_at, 700);
  auto t = toggle_favorite(v_, id_of(1), 800);
  ASSERT_TRUE(t);
  // The returned value is the state after the toggle, not the one before it.
  EXPECT_TRUE(*t);
  EXPECT_TRUE(ix().entries[0].favorite);
  // Both operations advance the index version and time, while the entry's own updated_at stays
  // put: using or starring an item does not count as editing it.
  EXPECT_EQ(ix().version, version + 2);
  EXPECT_EQ(ix().updated_at, 800);
  EXPECT_EQ(ix().entries[0].updated_at, before.updated_at);
  EXPECT_EQ(ix().entries[0].created_at, before.created_at);
  EXPECT_EQ(ix().entries[0].reuse_tag, before.reuse_tag);

  t = toggle_favorite(v_, id_of(1), 900);
  ASSERT_TRUE(t);
  EXPECT_FALSE(*t);
  const VaultIndex disk = on_disk();
  EXPECT_FALSE(disk.entries[0].favorite);
  EXPECT_EQ(disk.entries[0].last_used_at, 700);
  // Three saves since the version was read: one mark_used and two toggles.
  EXPECT_EQ(disk.version, version + 3);
}

TEST_F(StoreOps, VersionStaysAtItsMaximum) {
  save_item(1, "A");
  // Set in memory only; the next operation saves it. A plain unsigned increment would wrap to 0
  // and make the newest index look like the oldest.
  ix().version = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(mark_used(v_, id_of(1), 5));
  ASSERT_TRUE(toggle_favorite(v_, id_of(1), 6));
  EXPECT_EQ(ix().version, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(on_disk().version, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(StoreOps, FolderAddAndRename) {
  ASSERT_TRUE(add_folder(v_, Folder{id_of(0xf1), "Work", std::nullopt}, 10));
  ASSERT_TRUE(add_folder(v_, Folder{id_of(0xf2), "Sub", id_of(0xf1)}, 11));
  ASSERT_TRUE(rename_folder(v_, id_of(0xf1), "Office", 12));
  const VaultIndex disk = on_disk();
  ASSERT_EQ(disk.folders.size(), 2u);
  EXPECT_EQ(disk.folders[0].name, "Office");
  // Subfolders refer to their parent by id, so the rename leaves the link intact.
  EXPECT_EQ(disk.folders[1].parent, id_of(0xf1));
  EXPECT_EQ(disk.version, 4u);
  EXPECT_EQ(disk.updated_at, 12);
}

// Folders: top (f1) > mid (f2) > leaf (f3), and a separate top (f4).
class StoreFolders : public StoreOps {
 protected:
  void SetUp() override {
    // Must come first, since it creates the vault that the calls below fill.
    StoreOps::SetUp();
    ASSERT_TRUE(add_folder(v_, Folder{id_of(0xf1), "Top", std::nullopt}, 1));
    ASSERT_TRUE(add_folder(v_, Folder{id_of(0xf2), "Mid", id_of(0xf1)}, 1));
    ASSERT_TRUE(add_folder(v_, Folder{id_of(0xf3), "Leaf", id_of(0xf2)}, 1));
    ASSERT_TRUE(add_folder(v_, Folder{id_of(0xf4), "Other", std::nullopt}, 1));
    save_item(1, "in top", "pw", id_of(0xf1));
    save_item(2, "in mid", "pw", id_of(0xf2));
    save_item(3, "in other", "pw", id_of(0xf4));
    FileEntry f;
    f.id = id_of(0x33);
    f.name = "doc.txt";
    f.mime = "text/plain";
    f.folder = id_of(0xf2);
    // Added straight to the in-memory index, so it advances no version and reaches the disk only
    // with a later index save.
    ix().files.push_back(f);
  }
  // Call it only for a folder still in the index: find_folder gives nullptr for a removed one, and
  // the result is dereferenced here.
  std::optional<Id> parent_of(std::uint8_t b) { return ix().find_folder(id_of(b))->parent; }
};

TEST_F(StoreFolders, RemovingATopLevelFolderUnfilesItsContents) {
  ASSERT_TRUE(remove_folder(v_, id_of(0xf1), 50));
  EXPECT_EQ(ix().find_folder(id_of(0xf1)), nullptr);
  // Mid takes over the removed folder's parent, which is none, and so becomes top-level. Leaf
  // still hangs under Mid, because only direct contents move.
  EXPECT_EQ(parent_of(0xf2), std::nullopt);
  EXPECT_EQ(parent_of(0xf3), id_of(0xf2));
  EXPECT_EQ(ix().find_entry(id_of(1))->folder, std::nullopt);
  EXPECT_EQ(ix().find_entry(id_of(2))->folder, id_of(0xf2));
  EXPECT_EQ(ix().entries.size(), 3u);
}

TEST_F(StoreFolders, RemovingANestedFolderMovesContentsToItsParent) {
  const std::uint64_t version = ix().version;
  ASSERT_TRUE(remove_folder(v_, id_of(0xf2), 50));
  // Leaf and item 2 were directly in Mid (f2), so both move up to Top (f1); items 1 and 3 were
  // elsewhere and stay where they are.
  EXPECT_EQ(parent_of(0xf3), id_of(0xf1));
  EXPECT_EQ(ix().find_entry(id_of(2))->folder, id_of(0xf1));
  EXPECT_EQ(ix().find_entry(id_of(1))->folder, id_of(0xf1));
  EXPECT_EQ(ix().find_entry(id_of(3))->folder, id_of(0xf4));
  // File entries keep their folder.
  EXPECT_EQ(ix().find_file(id_of(0x33))->folder, id_of(0xf2));
  EXPECT_EQ(ix().version, version + 1);
  const VaultIndex disk = on_disk();
  ASSERT_EQ(disk.folders.size(), 3u);
  EXPECT_EQ(disk.folders[0].id, id_of(0xf1));
  // Four folders minus Mid leave f1, f3 and f4 in their earlier order, so Leaf moves up to
  // position 1.
  EXPECT_EQ(disk.folders[1].id, id_of(0xf3));
  EXPECT_EQ(disk.folders[1].parent, id_of(0xf1));
}

TEST_F(StoreFolders, AFolderThatIsItsOwnParentReleasesItsContentsToTheTop) {
  // Moving the contents to the parent would here point them at the very folder being removed, so
  // the expected result is no folder at all.
  ix().find_folder(id_of(0xf4))->parent = id_of(0xf4);
  ASSERT_TRUE(remove_folder(v_, id_of(0xf4), 50));
  EXPECT_EQ(ix().find_entry(id_of(3))->folder, std::nullopt);
}

}  // namespace
}  // namespace wf::vault

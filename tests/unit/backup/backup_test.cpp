// Backup archives: a round trip compared by decrypting both vaults, what goes
// in and what stays out, damage in every region of the file, passphrase-sealed
// archives, faults injected at every write step of making and restoring, a
// lock during a restore, and what start-up makes of an interrupted one.
#include "wf/vault/backup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fsio/temp_dir.hpp"
#include "store/store_util.hpp"
#include "wf/crypto/hash.hpp"
#include "wf/vault/files.hpp"
#include "wf/vault/fsio.hpp"
#include "wf/vault/fsio_test_hooks.hpp"
#include "wf/vault/vault.hpp"

namespace wf::vault {
namespace {

namespace fs = std::filesystem;
using K = VaultError::Kind;
using test_hooks::IoFaultPlan;
using test_hooks::ScopedIoFaults;
using testing::read_bytes;
using testutil::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Opens each vault built by Fixture, and so each archive that made() writes from one. Tests that
// need a second password bring their own.
constexpr std::string_view kPassword = "correct horse battery staple";
// Shared by the vaults and the successful reseals below. The passphrase test passes {1024, 2}
// instead and expects a refusal, so the first number can't be lowered freely to make the tests
// faster.
constexpr NewKeyCosts kCosts{65536, 2};

// Returns a view, not a copy: the characters behind `s` must outlive the use of the span. The
// callers pass constants and literals, or a view that stays alive for the call.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Replaces the whole content of `p`, or creates it. The stream is a temporary that closes at the
// end of the statement, so the bytes are in the file before the caller reads it or starts a
// backup.
void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Every regular file under `dir` (relative name -> bytes), the lock file aside.
std::map<std::string, Bytes> tree(const fs::path& dir) {
  // The result is an ordered map, so two trees compare equal only if names and bytes both match.
  // Folders leave no trace in it: an empty folder, or one that holds nothing but a lock file,
  // gives an empty map.
  std::map<std::string, Bytes> out;
  std::error_code ec;
  // A folder that can't be opened sets `ec` and the loop doesn't run, so a missing `dir` compares
  // like an empty one. Tests for which that matters check the folder separately.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().filename() != ".lock") {
      out[fs::relative(it->path(), dir).string()] = read_bytes(it->path());
    }
  }
  return out;
}

// Builds an item in which each part depends on the arguments, so records swapped or mixed up by a
// restore would differ. The one history entry lets the round trip show that older passwords
// survive as well.
ItemSecret secret(const Id& id, std::string_view password) {
  ItemSecret s;
  s.id = id;
  s.fields.push_back({"password", "Password", FieldKind::secret, crypto::SecretString(password)});
  s.notes = crypto::SecretString("notes for " + id.hex());
  s.history.push_back({crypto::SecretString("older-" + std::string(password)), 42});
  return s;
}

// A small vault with two items and one attached file, unlocked and ready to back up. Members are
// built in the order written and destroyed in reverse: `dir` needs `tmp` first, and `v` goes away
// before the folder it lives in.
struct Fixture {
  TempDir tmp;
  fs::path dir = tmp / "vaults" / "default";
  // Stands in for the time. It is advanced before each use after the vault's creation, so later
  // operations get later stamps and runs are repeatable.
  std::int64_t clock = 1'700'000'000'000;
  Vault v;
  Id file_id;

  Fixture() {
    auto created = create_vault(dir, bytes_of(kPassword), kCosts, clock);
    EXPECT_TRUE(created.has_value());
    v = std::move(*created);
    // Yields two items: 0x11 is 17 in decimal, giving password "pw-17" and name "item 17", and
    // 0x22 gives "pw-34" and "item 34".
    for (std::uint8_t b : {std::uint8_t{0x11}, std::uint8_t{0x22}}) {
      ItemSecret s = secret(testing::id_of(b), "pw-" + std::to_string(b));
      EXPECT_TRUE(write_record(v, s).has_value());
      IndexEntry e;
      e.id = s.id;
      e.item_type = "login";
      e.name = "item " + std::to_string(b);
      // The entry is moved in, while `s` is still needed and goes by reference. `e.id` was copied
      // from `s.id`, so record and entry carry the same identifier, which the round trip relies on
      // when it reads records by entry.
      EXPECT_TRUE(put_item_entry(v, std::move(e), s, ++clock).has_value());
    }
    // The bytes run through a pattern that repeats every 256 bytes. Their number, 300,000, isn't a
    // multiple of 256, so the content ends in the middle of a pattern.
    Bytes content(300'000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
    write_bytes(tmp / "doc.bin", content);
    // Attaches the file to item 0x11, which the round trip later sees in that record's attachment
    // list. Passing no item, as the test with large objects does, stores a file that belongs to
    // none.
    auto stored = store_new_file(v, tmp / "doc.bin", "doc.bin", testing::id_of(0x11),
                                 [this] { return ++clock; });
    EXPECT_TRUE(stored.has_value());
    file_id = stored ? *stored : Id{};
  }

  // Seals with the vault's own header and its backup key, so the master password opens the result.
  // The two counts come from the unlocked index, so the session must still be open.
  std::expected<BackupInfo, VaultError> backup(const fs::path& dest) {
    return write_backup(dir, v.header, v.session->keys.backup(), v.session->index.entries.size(),
                        v.session->index.files.size(), dest, ++clock);
  }
  // Writes the same path on each call, replacing an earlier archive. The check inside isn't fatal
  // and the path is returned either way; a failed backup then shows again when the caller reads
  // the file.
  fs::path made() {
    const fs::path dest = tmp / "out.wfbak";
    auto info = backup(dest);
    EXPECT_TRUE(info.has_value()) << (info ? "" : info.error().text());
    return dest;
  }
};

// Takes an archive through its three stages: structure and payload digest, then the key from the
// password, then the sealed manifest. The first failure is returned as it is, so the error kind
// tells a test which sort of check refused the file.
std::expected<CheckedBackup, VaultError> verify(const fs::path& file, std::string_view password) {
  auto b = read_backup(file);
  if (!b) return std::unexpected(b.error());
  auto keys = unlock_backup(*b, bytes_of(password));
  if (!keys) return std::unexpected(keys.error());
  return check_manifest(*b, *keys);
}

TEST(Backup, RoundTripRestoresEveryObjectAndDecryptsAlike) {
  Fixture f;
  const fs::path file = f.made();
  auto checked = verify(file, kPassword);
  // The text after << is evaluated only when the assertion fails, so error() isn't called on a
  // result that holds a value.
  ASSERT_TRUE(checked.has_value()) << checked.error().text();
  // index, two records, one blob and its key
  EXPECT_EQ(checked->info.object_count, 5u);
  EXPECT_EQ(checked->info.item_count, 2u);
  EXPECT_EQ(checked->info.file_count, 1u);

  const fs::path target = f.tmp / "restored" / "default";
  auto restored = restore_backup(file, bytes_of(kPassword), target, false, "2026-12-15");
  ASSERT_TRUE(restored.has_value());
  EXPECT_FALSE(restored->set_aside.has_value());
  // Equality also proves that the restore left no marker or temporary file inside the vault, since
  // any additional regular file other than the lock would show up as another key.
  EXPECT_EQ(tree(target), tree(f.dir));  // byte for byte, vault.json included

  auto opened = open_vault(target);
  ASSERT_TRUE(opened.has_value());
  // Equal bytes aren't enough here: the copy is unlocked from its own header with the password,
  // independently of the session that `f.v` still holds.
  ASSERT_TRUE(finish_unlock(*opened, unwrap_attempt(opened->header, bytes_of(kPassword)), 1));
  ASSERT_EQ(opened->session->index.entries.size(), 2u);
  for (const IndexEntry& e : f.v.session->index.entries) {
    auto mine = read_record(f.v, e.id);
    auto theirs = read_record(*opened, e.id);
    ASSERT_TRUE(mine && theirs);
    // Both records are decrypted and serialized again, so this compares the secrets themselves,
    // each read through its own vault's keys.
    EXPECT_EQ(serialize_item_secret(*mine), serialize_item_secret(*theirs));
    EXPECT_EQ(theirs->history.size(), 1u);
  }
  auto record = read_record(*opened, testing::id_of(0x11));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->attachments, std::vector<Id>{f.file_id});
  // Exporting decrypts the blob with its restored key record. Comparing with doc.bin, the plain
  // input, covers the whole way from storing through backup and restore.
  ASSERT_TRUE(export_file(*opened, f.file_id, f.tmp / "a.bin").has_value());
  EXPECT_EQ(read_bytes(f.tmp / "a.bin"), read_bytes(f.tmp / "doc.bin"));
}

TEST(Backup, ObjectsLongerThanTheCopyBuffersKeepTheirDigestsAndContent) {
  // Several MiB per object, so each pass over the archive comes round its
  // buffers while the digest threads still read them; the digests must be
  // those of the bytes on disk, in the archive's order.
  Fixture f;
  // 9 MiB and 12,345 bytes, 9,449,529 in all, so the last piece is a partial one for any buffer of
  // a whole number of MiB.
  Bytes big(9 * (std::size_t{1} << 20) + 12345);
  for (std::size_t i = 0; i < big.size(); ++i) {
    // The second term moves the pattern on by one every 4099 bytes. With i * 13 alone the content
    // would repeat every 256 bytes, and aligned pieces read in the wrong order or twice could go
    // unnoticed.
    big[i] = static_cast<std::uint8_t>(i * 13 + i / 4099);
  }
  write_bytes(f.tmp / "big.bin", big);
  auto id =
      store_new_file(f.v, f.tmp / "big.bin", "big.bin", std::nullopt, [&f] { return ++f.clock; });
  ASSERT_TRUE(id.has_value());
  const fs::path file = f.made();
  auto checked = verify(file, kPassword);
  ASSERT_TRUE(checked.has_value()) << checked.error().text();
  std::size_t seen = 0;
  for (const BackupObject& o : checked->objects) {
    if (o.kind != BackupObjectKind::blob) continue;
    ++seen;
    // The digest in the manifest is that of the encrypted blob file as it lies in the vault, not
    // of the plain document, so it is compared with the blob's path and not with big.bin.
    const Bytes on_disk = read_bytes(blob_path(f.dir, *parse_id(o.id)));
    EXPECT_EQ(o.sha256, crypto::sha256(on_disk)) << o.id;
  }
  // The blob of doc.bin from the fixture and that of big.bin. Without this count the loop would
  // pass even if the archive listed no blobs at all.
  EXPECT_EQ(seen, 2u);
  const fs::path target = f.tmp / "restored" / "default";
  ASSERT_TRUE(restore_backup(file, bytes_of(kPassword), target, false, "2026-12-15").has_value());
  EXPECT_EQ(tree(target), tree(f.dir));
}

TEST(Backup, IncludesOnlyVaultObjects) {
  Fixture f;
  const std::string id = f.file_id.hex();
  // Not part of the vault: a temporary blob, a stray name, an upper-case twin.
  write_bytes(f.dir / "blobs" / (id + ".wfb.tmp"), Bytes(10, 1));
  // This name has the right extension, but its stem is no identifier, so the extension alone must
  // not admit a file.
  write_bytes(f.dir / "blobs" / "notes.wfb", Bytes(10, 1));
  write_bytes(f.dir / "records" / (testing::id_of(0xab).hex() + ".wfr.tmp"), Bytes(10, 1));
  std::string upper = testing::id_of(0xab).hex();
  // Subtracting 32 turns 'a' (97) into 'A' (65), while digits lie below 'a' and stay as they are.
  // The name then differs from a proper record name in letter case only.
  std::ranges::transform(upper, upper.begin(),
                         [](char c) { return c >= 'a' ? static_cast<char>(c - 32) : c; });
  write_bytes(f.dir / "records" / (upper + ".wfr"), Bytes(10, 1));
  // A blob whose key record is gone still goes in, without a key entry.
  fs::remove(f.dir / "blobkeys" / (id + ".wfk"));
  auto checked = verify(f.made(), kPassword);
  ASSERT_TRUE(checked.has_value()) << checked.error().text();
  std::vector<std::string> kinds;
  for (const auto& o : checked->objects) kinds.push_back(std::string(to_text(o.kind)) + ":" + o.id);
  // The exact list fixes the order as well: the index first with an empty identifier, then the
  // records by ascending identifier, then the blob. No key entry follows, because the key record
  // was deleted above.
  EXPECT_EQ(kinds, (std::vector<std::string>{"index:", "record:" + testing::hex_of(0x11),
                                             "record:" + testing::hex_of(0x22), "blob:" + id}));
}

TEST(Backup, EmptyVaultHoldsOnlyTheIndex) {
  TempDir tmp;
  // The vault is created and never given an item, so there are no records or blobs to list, and
  // the counts passed to the backup below are both 0.
  auto v = create_vault(tmp / "v", bytes_of(kPassword), kCosts, 1);
  ASSERT_TRUE(v.has_value());
  auto info =
      write_backup(tmp / "v", v->header, v->session->keys.backup(), 0, 0, tmp / "e.wfbak", 7);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->object_count, 1u);
  auto checked = verify(tmp / "e.wfbak", kPassword);
  ASSERT_TRUE(checked.has_value());
  ASSERT_EQ(checked->objects.size(), 1u);
  EXPECT_EQ(checked->objects[0].kind, BackupObjectKind::index);
  EXPECT_EQ(checked->objects[0].id, "");
  // The time given to write_backup comes back from the archive unchanged, read here after the
  // manifest has been opened and not from the writer's own result.
  EXPECT_EQ(checked->info.created_at, 7);
}

// Offsets of the regions of an archive.
struct Layout {
  // The lengths of the header and the sealed manifest, then the positions of the payload digest,
  // the manifest and the payload.
  std::size_t h, m, digest, manifest, payload;
};
// Reads the two length fields to find the regions: 8 bytes of magic, a 4-byte header length, the
// header, a 32-byte digest, a 4-byte manifest length, the manifest, the payload. With h = 300 and
// m = 200 the digest is at 312, the manifest length at 344, the manifest at 348 and the payload at
// 548.
Layout layout_of(const Bytes& b) {
  auto u32 = [&](std::size_t at) {
    // Low byte first: 2c 01 00 00 reads as 0x2c + 0x01 * 256 = 300. Each byte is widened to size_t
    // before the shift, so a top byte of 0x80 or more can't run into a sign bit.
    return std::size_t{b[at]} | std::size_t{b[at + 1]} << 8 | std::size_t{b[at + 2]} << 16 |
           std::size_t{b[at + 3]} << 24;
  };
  const std::size_t h = u32(8);
  const std::size_t m = u32(44 + h);
  return {h, m, 12 + h, 48 + h, 48 + h + m};
}
// Recomputes the SHA-256 of everything from the payload to the end of the file and stores it in
// place. It finds the regions from the edited bytes, so an edit made before it must leave both
// length fields intact.
void redigest(Bytes& b) {
  const Layout l = layout_of(b);
  const auto d = crypto::sha256(std::span(b).subspan(l.payload));
  std::copy(d.begin(), d.end(), b.begin() + static_cast<std::ptrdiff_t>(l.digest));
}
// Writes the value low byte first, the order that layout_of reads. The four bytes must already
// exist, since nothing is appended.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(Backup, DamageInEveryRegionIsRefused) {
  Fixture f;
  const Bytes good = read_bytes(f.made());
  const Layout l = layout_of(good);
  // Skips the start of the first object: a kind byte, an identifier length of one byte that is 0
  // here, and an object length of 8 bytes. The data of the index therefore begins 10 bytes into
  // the payload.
  const std::size_t first_data = l.payload + 2 + 8;  // the index record has no identifier

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    K kind;
  };
  // The cuts stop inside a field: 5 of the 8 magic bytes, 2 of the 4 header length bytes, 2 of the
  // 4 manifest length bytes after the digest. The two lengths are each one over their limit, 65536
  // and 67108864 (64 MiB). The digest covers only the payload, so the altered header is refused by
  // its parser, as K::codec.
  const std::vector<Case> cases = {
      {"magic", [](Bytes& b) { b[0] ^= 1; }, K::unsupported_version},
      {"magic padding", [](Bytes& b) { b[7] = 1; }, K::unsupported_version},
      {"cut inside the magic", [](Bytes& b) { b.resize(5); }, K::corrupted},
      {"cut inside the header length", [](Bytes& b) { b.resize(10); }, K::corrupted},
      {"header length over the limit", [](Bytes& b) { put_u32(b, 8, 65537); }, K::corrupted},
      {"cut inside the header", [&](Bytes& b) { b.resize(12 + l.h / 2); }, K::corrupted},
      {"header member", [&](Bytes& b) { b[12 + l.h / 2] = '!'; }, K::codec},
      {"payload digest", [&](Bytes& b) { b[l.digest] ^= 1; }, K::corrupted},
      {"cut inside the manifest length", [&](Bytes& b) { b.resize(l.digest + 34); }, K::corrupted},
      {"manifest length over the limit", [&](Bytes& b) { put_u32(b, l.digest + 32, 67108865); },
       K::corrupted},
      {"cut inside the manifest", [&](Bytes& b) { b.resize(l.manifest + l.m / 2); }, K::corrupted},
      {"payload byte", [&](Bytes& b) { b[first_data] ^= 1; }, K::corrupted},
      {"last payload byte", [](Bytes& b) { b.back() ^= 1; }, K::corrupted},
      {"payload cut short", [](Bytes& b) { b.pop_back(); }, K::corrupted},
      {"byte appended", [](Bytes& b) { b.push_back(0); }, K::corrupted},
  };
  for (const Case& c : cases) {
    // Each case starts from an intact copy, so exactly one kind of damage is present and the error
    // kind can be attributed to it.
    Bytes b = good;
    c.damage(b);
    write_bytes(f.tmp / "bad.wfbak", b);
    // Only the first stage runs, with no password, so all of this damage must be found before any
    // key is derived.
    auto r = read_backup(f.tmp / "bad.wfbak");
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what << ": " << r.error().text();
  }
  EXPECT_EQ(read_backup(f.tmp / "missing.wfbak").error().kind(), K::not_found);
}

TEST(Backup, DamageBehindTheDigestIsCaughtByTheManifest) {
  Fixture f;
  const Bytes good = read_bytes(f.made());
  const Layout l = layout_of(good);
  const std::size_t first_data = l.payload + 2 + 8;
  // Each edit keeps the payload digest right, so only the sealed manifest catches it.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    K kind;
  };
  // Kinds 0 and 5 are unknown and count as a newer format, while 2 is a known kind that merely
  // contradicts the manifest and counts as damage. Dropping the records leaves an empty payload
  // whose digest is correct, so only the manifest shows that objects are gone.
  const std::vector<Case> cases = {
      {"object data", [&](Bytes& b) { b[first_data] ^= 1; }, K::corrupted},
      {"kind byte out of range", [&](Bytes& b) { b[l.payload] = 5; }, K::unsupported_version},
      {"kind byte zero", [&](Bytes& b) { b[l.payload] = 0; }, K::unsupported_version},
      {"kind changed", [&](Bytes& b) { b[l.payload] = 2; }, K::corrupted},
      {"length over 4 GiB",
       [&](Bytes& b) {
         // The 8-byte length starts at payload + 2, low byte first. A 1 in byte 4 adds
         // 4,294,967,296 and a 1 in byte 0 makes the sum at least one more, so the length is over
         // 4 GiB whatever the bytes between hold.
         b[l.payload + 2 + 4] = 1;
         b[l.payload + 2] = 1;
       },
       K::corrupted},
      {"length past the end", [&](Bytes& b) { b[l.payload + 2 + 3] = 0x7f; }, K::corrupted},
      {"trailing byte", [](Bytes& b) { b.push_back(1); }, K::corrupted},
      {"record dropped", [&](Bytes& b) { b.resize(l.payload); }, K::corrupted},
      {"sealed manifest", [&](Bytes& b) { b[l.manifest + l.m / 2] ^= 1; }, K::corrupted},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    c.damage(b);
    // Must come after the damage. Otherwise the edits to the payload would be refused by the plain
    // digest, and this test would repeat the one above without reaching the manifest.
    redigest(b);
    write_bytes(f.tmp / "bad.wfbak", b);
    auto r = verify(f.tmp / "bad.wfbak", kPassword);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what << ": " << r.error().text();
  }
}

TEST(Backup, HeaderLengthLimitIsInclusive) {
  Fixture f;
  const Bytes good = read_bytes(f.made());
  const Layout l = layout_of(good);
  // The header text padded with spaces (still the same JSON) to exactly the limit.
  for (std::size_t target : {std::size_t{65536}, std::size_t{65537}}) {
    // The archive is put together again from its parts: the magic, a new length, the old header,
    // padding, then everything from the digest on. The digest covers the payload alone, so it
    // still matches although the payload has moved.
    Bytes b(good.begin(), good.begin() + 8);
    Bytes len(4);
    put_u32(len, 0, static_cast<std::uint32_t>(target));
    b.insert(b.end(), len.begin(), len.end());
    b.insert(b.end(), good.begin() + 12, good.begin() + 12 + static_cast<std::ptrdiff_t>(l.h));
    // Fills with spaces up to position 12 + target, so the header region is exactly `target` bytes
    // long and agrees with the length written before it.
    b.resize(12 + target, ' ');
    b.insert(b.end(), good.begin() + static_cast<std::ptrdiff_t>(l.digest), good.end());
    write_bytes(f.tmp / "pad.wfbak", b);
    auto r = read_backup(f.tmp / "pad.wfbak");
    if (target == 65536) {
      EXPECT_TRUE(r.has_value()) << r.error().text();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), K::corrupted);
    }
  }
}

TEST(Backup, OwnPassphraseAndMasterPasswordDoNotOpenEachOther) {
  Fixture f;
  constexpr std::string_view kPhrase = "a separate backup phrase";
  // The three refusals each have one bad argument: a phrase of 11 bytes, a wrong master password,
  // then costs that are too low. The other arguments are good, so each error kind can only come
  // from the one that is wrong.
  auto weak = reseal_header(f.v.header, bytes_of(kPassword), bytes_of("eleven byte"), kCosts);
  ASSERT_FALSE(weak.has_value());
  EXPECT_EQ(weak.error().kind(), K::weak_master_password);
  auto wrong = reseal_header(f.v.header, bytes_of("not the password"), bytes_of(kPhrase), kCosts);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), K::wrong_password);
  auto costly = reseal_header(f.v.header, bytes_of(kPassword), bytes_of(kPhrase), {1024, 2});
  ASSERT_FALSE(costly.has_value());
  EXPECT_EQ(costly.error().kind(), K::crypto);

  auto sealed = reseal_header(f.v.header, bytes_of(kPassword), bytes_of(kPhrase), kCosts);
  ASSERT_TRUE(sealed.has_value());
  // The new header still names the same vault, but has a salt of its own, so the key derived from
  // the phrase shares no salt with the one derived from the master password.
  EXPECT_EQ(sealed->header.vault_id, f.v.header.vault_id);
  EXPECT_NE(sealed->header.kdf.salt, f.v.header.kdf.salt);
  auto info =
      write_backup(f.dir, sealed->header, sealed->keys.backup(), 2, 1, f.tmp / "own.wfbak", 9);
  ASSERT_TRUE(info.has_value());
  auto by_master = verify(f.tmp / "own.wfbak", kPassword);
  ASSERT_FALSE(by_master.has_value());
  EXPECT_EQ(by_master.error().kind(), K::wrong_password);
  EXPECT_TRUE(verify(f.tmp / "own.wfbak", kPhrase).has_value());
  // The other direction: an archive written with the vault's own header doesn't open with the
  // phrase. Making the resealed header has not changed the vault's header or what opens it.
  auto plain_by_phrase = verify(f.made(), kPhrase);
  ASSERT_FALSE(plain_by_phrase.has_value());
  EXPECT_EQ(plain_by_phrase.error().kind(), K::wrong_password);

  // The restored vault opens with the phrase, and its objects are the vault's own.
  const fs::path target = f.tmp / "r" / "default";
  ASSERT_TRUE(restore_backup(f.tmp / "own.wfbak", bytes_of(kPhrase), target, false, "d"));
  auto opened = open_vault(target);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(finish_unlock(*opened, unwrap_attempt(opened->header, bytes_of(kPhrase)), 1));
  // The restored vault takes its header from the archive, so from then on it is the phrase that
  // unlocks it and the old master password no longer does.
  EXPECT_FALSE(unwrap_attempt(opened->header, bytes_of(kPassword)).has_value());
}

TEST(Backup, FailedWriteLeavesTheDestinationAlone) {
  Fixture f;
  const fs::path dest = f.tmp / "keep.wfbak";
  const fs::path stale = f.tmp / "keep.wfbak.tmp";
  write_bytes(dest, Bytes{'o', 'l', 'd'});
  // Fails the first write step, then the second, and so on, with a new attempt each time. Once
  // `step` lies beyond the last step no fault strikes, the backup succeeds and the loop ends, so
  // the number of steps needn't be known here.
  for (std::size_t step = 0;; ++step) {
    // A temporary archive a killed attempt left, readable by all.
    write_bytes(stale, Bytes(100, 7));
    fs::permissions(stale, fs::perms(0644));
    std::expected<BackupInfo, VaultError> r;
    {
      // The faults last only for this inner block. The checks after it read and write files
      // themselves and must not be hit by the fault.
      ScopedIoFaults faults(IoFaultPlan{.fail_at = step, .max_write = 4096});
      r = f.backup(dest);
      // If fewer steps ran than the fault needed to strike, the failure has another cause. Without
      // this check a backup that always failed for some other reason would look like a long row of
      // handled faults.
      if (!r && faults.steps().size() <= step) {
        FAIL() << "failed without an injected fault: " << r.error().text();
      }
    }
    // Told by content, not by the result: a failed call may still have put the new archive in
    // place.
    const bool renamed = read_bytes(dest) != Bytes{'o', 'l', 'd'};
    if (r) {
      EXPECT_TRUE(verify(dest, kPassword).has_value());
      // The leftover temporary file was readable by all, so this shows that its permissions don't
      // carry over to the finished archive.
      EXPECT_EQ(fs::status(dest).permissions(), fs::perms(0600));
      EXPECT_FALSE(fs::exists(stale));
      break;
    }
    // Only a failing directory sync comes after the rename.
    if (!renamed) {
      EXPECT_EQ(read_bytes(dest), (Bytes{'o', 'l', 'd'})) << "step " << step;
    } else {
      EXPECT_TRUE(verify(dest, kPassword).has_value()) << "step " << step;
      // Puts the old content back, so that the next step can again tell a replaced destination
      // from an untouched one.
      write_bytes(dest, Bytes{'o', 'l', 'd'});
    }
    EXPECT_FALSE(fs::exists(f.tmp / "keep.wfbak.tmp")) << "step " << step;
    // Stops the test if no attempt ever succeeds, since the loop has no other end.
    ASSERT_LT(step, 10000u);
  }
}

// A write that is stopped at any of its checks, whose vault changes under it,
// or whose commit check refuses it removes its temporary archive and leaves
// the destination alone.
TEST(Backup, StoppedOrOutdatedWriteLeavesNothing) {
  Fixture f;
  const fs::path dest = f.tmp / "keep.wfbak";
  auto write = [&](const StopCheck& stop, const BackupCommitCheck& commit) {
    write_bytes(dest, Bytes{'o', 'l', 'd'});
    auto r =
        write_backup(f.dir, f.v.header, f.v.session->keys.backup(), 2, 1, dest, 5, stop, commit);
    EXPECT_FALSE(fs::exists(f.tmp / "keep.wfbak.tmp"));
    if (!r) {
      EXPECT_EQ(read_bytes(dest), (Bytes{'o', 'l', 'd'}));
    }
    return r;
  };

  std::size_t checks = 0;
  // The comma operator counts the question and then answers false, so this run goes through
  // undisturbed and `checks` ends as the total number of questions asked.
  ASSERT_TRUE(write([&] { return ++checks, false; }, {}).has_value());
  ASSERT_GT(checks, 5u);
  // One run for each question, numbered from 1: with 8 checks there are 8 runs, stopped at the
  // first, the second and so on. This needs the number of questions to be the same in each run.
  for (std::size_t at = 1; at <= checks; ++at) {
    std::size_t n = 0;
    auto r = write([&] { return ++n == at; }, {});
    ASSERT_FALSE(r.has_value()) << "check " << at;
    EXPECT_EQ(r.error().kind(), K::locked) << "check " << at;
  }

  const fs::path record = f.dir / "records" / (testing::hex_of(0x22) + ".wfr");
  const fs::path blob = f.dir / "blobs" / (f.file_id.hex() + ".wfb");
  const Bytes record_bytes = read_bytes(record);
  const Bytes blob_bytes = read_bytes(blob);
  struct Case {
    const char* name;
    std::function<void()> meanwhile;  // at the second check, once the listing is made
    BackupCommitCheck commit;
    K kind;
  };
  const std::vector<Case> cases = {
      {"a record removed", [&] { fs::remove(record); }, {}, K::storage},
      {"a blob grown",
       [&] { std::ofstream(blob, std::ios::binary | std::ios::app).put('x'); },
       {},
       K::storage},
      {"the vault changed at the commit",
       {},
       [] { return std::unexpected(backup_vault_changed()); },
       K::storage},
      {"locked at the commit",
       {},
       [] { return std::unexpected(VaultError(K::locked)); },
       K::locked},
  };
  for (const Case& c : cases) {
    std::size_t n = 0;
    auto r = write(
        [&] {
          // Cases that act only at the commit leave `meanwhile` empty, and calling an empty
          // std::function throws, hence the test before the call.
          if (++n == 2 && c.meanwhile) c.meanwhile();
          return false;
        },
        c.commit);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    // Three of the cases are a changed vault and must be recognisable as such, apart from other
    // storage errors; the locked case must not be taken for one.
    EXPECT_EQ(is_backup_vault_changed(r.error()), c.kind == K::storage) << c.name;
    // Undoes the case before the next one: the removed record is created again, and the blob is
    // cut back to its old length because write_bytes truncates.
    write_bytes(record, record_bytes);
    write_bytes(blob, blob_bytes);
  }
}

// The folders beside the vault folder, by name.
std::vector<std::string> vaults_in(const fs::path& parent) {
  // Lists each entry, also files and names that start with a dot, so a forgotten .restore- folder
  // shows up in the exact comparisons. Sorting is needed because the directory iterator promises
  // no order.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(parent)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

constexpr std::string_view kOtherPassword = "the other vault password";

// A vault to be replaced, in its own data folder, and the archive of another.
struct Replacing {
  Fixture f;
  fs::path file = f.made();
  TempDir other;
  fs::path vaults = other / "vaults";
  fs::path target = vaults / "default";
  std::map<std::string, Bytes> before;

  // Read, unlocked and checked once: the faults and stops below are in the writing.
  std::optional<RestoreSource> source;

  Replacing() {
    auto v = create_vault(target, bytes_of(kOtherPassword), kCosts, 3);
    EXPECT_TRUE(v.has_value());
    // Taken once the vault is complete and before any restore, as the state that each failed
    // attempt must bring back.
    before = tree(target);
    // The last argument allows replacing, since a vault already lies at the target. The tests then
    // run restore_checked many times on this one source, without deriving the key from the
    // password again for each attempt.
    auto opened = open_restore(file, bytes_of(kPassword), target, true);
    EXPECT_TRUE(opened.has_value());
    if (opened) source.emplace(std::move(*opened));
  }
  // The vault folder opens and unlocks with `password`.
  void expect_opens(std::string_view password, const std::string& what) const {
    auto opened = open_vault(target);
    ASSERT_TRUE(opened.has_value()) << what;
    EXPECT_TRUE(finish_unlock(*opened, unwrap_attempt(opened->header, bytes_of(password)), 1))
        << what;
  }
};

TEST(Backup, FailedRestorePutsThePreviousVaultBack) {
  Replacing r;
  // The password is right and only the permission to replace is missing, so the refusal is about
  // the existing vault and nothing else.
  auto refused = restore_backup(r.file, bytes_of(kPassword), r.target, false, "2026-12-15");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, RestoreFailure::Stage::vault_exists);

  auto wrong = restore_backup(r.file, bytes_of("wrong password!"), r.target, true, "2026-12-15");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().error.kind(), K::wrong_password);
  EXPECT_EQ(tree(r.target), r.before);
  EXPECT_EQ(vaults_in(r.vaults), std::vector<std::string>{"default"});
  r.expect_opens(kOtherPassword, "before");

  // Every write step fails once; the repair the command runs after a failure
  // follows. The previous vault is then in place, whole and openable, with
  // nothing beside it, or the restore succeeded.
  for (std::size_t step = 0;; ++step) {
    // Starts as a failure so that the variable can be declared outside the block with the faults
    // and read after it; the call overwrites it.
    std::expected<Restored, RestoreFailure> res =
        std::unexpected(RestoreFailure{RestoreFailure::Stage::other, K::storage});
    {
      ScopedIoFaults faults(IoFaultPlan{.fail_at = step});
      res = restore_checked(*r.source, r.target, true, "2026-12-15");
      if (!res && faults.steps().size() <= step) FAIL() << "failed without an injected fault";
    }
    // Runs after the faults have ended, on failure and success alike. After a success it must
    // leave both the new vault and the one set aside as they are, which the next checks confirm.
    ASSERT_TRUE(repair_interrupted_restore(r.target).has_value());
    if (res) {
      // The name is "replaced-" followed by the date text passed in. The old vault is moved there
      // whole and isn't deleted by the restore.
      EXPECT_EQ(res->set_aside, r.vaults / "replaced-2026-12-15");
      EXPECT_EQ(tree(*res->set_aside), r.before);
      EXPECT_EQ(tree(r.target), tree(r.f.dir));
      EXPECT_EQ(vaults_in(r.vaults), (std::vector<std::string>{"default", "replaced-2026-12-15"}));
      break;
    }
    EXPECT_EQ(tree(r.target), r.before) << "step " << step;
    EXPECT_EQ(vaults_in(r.vaults), std::vector<std::string>{"default"}) << "step " << step;
    EXPECT_TRUE(open_vault(r.target).has_value()) << "step " << step;
    ASSERT_LT(step, 10000u);
  }
}

TEST(Backup, ABlobDamagedInTheVaultIsRestoredAsItWas) {
  // The archive holds what the vault held; a blob that no longer opens (at
  // its header or in a chunk) still comes back byte for byte.
  for (const std::size_t at : {std::size_t{5}, std::size_t{1000}}) {
    SCOPED_TRACE(at);
    Fixture f;
    const fs::path blob = blob_path(f.dir, f.file_id);
    Bytes bytes = read_bytes(blob);
    // Flips one bit in the encrypted blob, so that it no longer decrypts. Neither making the
    // archive nor restoring it may insist that a blob opens, or one damaged file would keep the
    // rest of the vault from being restored.
    bytes[at] ^= 0x01;
    write_bytes(blob, bytes);
    const fs::path file = f.made();
    const fs::path target = f.tmp / "restored" / "default";
    ASSERT_TRUE(restore_backup(file, bytes_of(kPassword), target, false, "d").has_value());
    EXPECT_EQ(tree(target), tree(f.dir));
  }
}

TEST(Backup, AnArchiveChangedInPlaceAfterItsCheckIsRefusedAsItIsCopied) {
  // The restore reads from the descriptor it checked; someone writing into the
  // file meanwhile must not get their bytes into the vault. A byte of every
  // object flips in turn: the blob's (proven by its content key) at its
  // header, inside a chunk and in its last tag, the others' (by digest).
  Replacing r;
  ASSERT_TRUE(r.source.has_value());
  const std::vector<BackupObject> objects = r.source->checked.objects;
  ASSERT_EQ(objects.size(), 5u);
  for (const BackupObject& o : objects) {
    // The first, the middle and the last byte: for a length of 100 these are 0, 50 and 99. Five
    // objects with three positions each make 15 attempts.
    for (const std::uint64_t at : {std::uint64_t{0}, o.length / 2, o.length - 1}) {
      SCOPED_TRACE(std::string(to_text(o.kind)) + " byte " + std::to_string(at));
      const off_t where = static_cast<off_t>(o.offset + at);
      // Opens the same file without replacing it. A new file renamed over the path would not do,
      // because the descriptor in `source` would go on reading the old one.
      OwnedFd fd(::open(r.file.c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_GE(fd.get(), 0);
      std::uint8_t byte = 0;
      ASSERT_EQ(::pread(fd.get(), &byte, 1, where), 1);
      const std::uint8_t flipped = byte ^ 0x20;
      ASSERT_EQ(::pwrite(fd.get(), &flipped, 1, where), 1);
      auto res = restore_checked(*r.source, r.target, true, "2026-12-15");
      // Puts the byte back before the result is looked at, so that each attempt has one altered
      // byte and the last restore, after the loop, finds the archive intact again.
      ASSERT_EQ(::pwrite(fd.get(), &byte, 1, where), 1);
      ASSERT_FALSE(res.has_value());
      EXPECT_EQ(res.error().error.kind(), K::corrupted);
      EXPECT_EQ(tree(r.target), r.before);
      EXPECT_EQ(vaults_in(r.vaults), std::vector<std::string>{"default"});
    }
  }
  // The same source still works after all the refusals: they came from the altered bytes, and an
  // aborted copy leaves nothing behind in the source that spoils the next.
  ASSERT_TRUE(restore_checked(*r.source, r.target, true, "2026-12-15").has_value());
  EXPECT_EQ(tree(r.target), tree(r.f.dir));
}

// Only the folder a restore set aside is ever deleted; everything else that
// looks like one is refused and left whole.
TEST(Backup, RemoveSetAsideDeletesOnlyTheRestoresFolder) {
  Replacing r;
  auto res = restore_checked(*r.source, r.target, true, "2026-12-15");
  ASSERT_TRUE(res.has_value());
  ASSERT_TRUE(res->set_aside.has_value());
  const fs::path aside = *res->set_aside;

  fs::create_directories(r.vaults / "replaced-empty");
  fs::create_symlink(aside, r.vaults / "replaced-link");
  fs::create_directories(r.other / "elsewhere");
  fs::copy(aside, r.other / "elsewhere" / "replaced-2026-12-15", fs::copy_options::recursive);
  fs::copy(aside, r.vaults / "kept", fs::copy_options::recursive);
  // Each entry breaks one condition and meets others. The copy under "elsewhere" has the right
  // name and a whole vault in it but lies in the wrong folder, and the last path leads to the real
  // folder but is spelled through "..".
  const std::vector<fs::path> refused = {
      r.target,                                       // the vault itself
      r.vaults / "kept",                              // a vault under another name
      r.vaults / "replaced-empty",                    // holds no vault
      r.vaults / "replaced-link",                     // a link to the real one
      r.vaults / "replaced-missing",                  // not there
      r.other / "elsewhere" / "replaced-2026-12-15",  // not beside the vault
      r.vaults / "default" / ".." / "replaced-2026-12-15",
  };
  // Covers the whole data folder, so the comparison after the loop shows that a refusal deleted no
  // file from the given path or from its neighbours.
  const auto before = tree(r.other.path());
  for (const fs::path& p : refused) {
    auto removed = remove_set_aside(r.target, p);
    ASSERT_FALSE(removed.has_value()) << p;
    EXPECT_EQ(removed.error().kind(), K::not_found) << p;
  }
  EXPECT_EQ(tree(r.other.path()), before);

  {
    // The folder is gone before the parent's sync fails: the failure is reported.
    ScopedIoFaults faults(IoFaultPlan{.fail_at = 0});
    auto removed = remove_set_aside(r.target, aside);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().kind(), K::storage);
  }
  EXPECT_FALSE(fs::exists(aside));
  EXPECT_TRUE(fs::exists(r.vaults / "kept" / "vault.json"));
  EXPECT_TRUE(open_vault(r.target).has_value());
  // Builds the folder again from the copy under "kept", because the failed call before has already
  // deleted it. This time no fault is set and the removal must report success.
  fs::copy(r.vaults / "kept", aside, fs::copy_options::recursive);
  EXPECT_TRUE(remove_set_aside(r.target, aside).has_value());
  EXPECT_FALSE(fs::exists(aside));
}

TEST(Backup, LockDuringARestoreLeavesTheVaultAsItWas) {
  Replacing r;
  // The stop comes at the n-th question: before, between and within objects.
  for (int n = 0;; ++n) {
    // Counts the questions of this attempt. For n = 0 the very first question is answered with a
    // stop, for n = 3 the fourth; once n reaches the number of questions none is, and the restore
    // succeeds.
    int asked = 0;
    auto res =
        restore_checked(*r.source, r.target, true, "2026-12-15", [&] { return asked++ == n; });
    if (res) {
      // Success first at 4 or later means that at least four questions were asked, so the stops
      // above fell on several points of the restore and not just on its start.
      EXPECT_GT(n, 3);
      break;
    }
    EXPECT_EQ(res.error().error.kind(), K::locked) << n;
    // No repair is run here, unlike after the injected faults: a restore that is stopped must
    // itself clear away its folder and leave the old vault in place.
    EXPECT_EQ(tree(r.target), r.before) << n;
    EXPECT_EQ(vaults_in(r.vaults), std::vector<std::string>{"default"}) << n;
    ASSERT_LT(n, 1000);
  }
}

TEST(Backup, RestoreFromAFifoIsRefusedAtOnce) {
  Replacing r;
  const fs::path fifo = r.f.tmp / "pipe.wfbak";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No writer ever opens the FIFO: a read that waited for one would never return.
  auto res = restore_backup(fifo, bytes_of(kPassword), r.target, true, "2026-12-15");
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().error.kind(), K::storage);
  EXPECT_EQ(res.error().error.io_error(), std::errc::not_supported);
  EXPECT_EQ(tree(r.target), r.before);
  EXPECT_EQ(vaults_in(r.vaults), std::vector<std::string>{"default"});
  // A folder isn't a regular file either and gets the same error code, here from read_backup
  // directly.
  auto dir = read_backup(r.f.tmp.path());
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().io_error(), std::errc::not_supported);
}

// What a restore left where a kill cut it off, and what the next start makes of it.
TEST(Backup, StartUpRepairsEveryInterruptedRestore) {
  using R = RestoreRepair;
  // What must lie at the vault's path after the repair: the vault from before, the one from the
  // archive, or just the folder with its lock file.
  enum class After { old_vault, restored, no_vault };
  struct Case {
    const char* what;
    bool had_vault;  // a vault was there to replace (else only the lock file)
    // Builds the leftovers; `full` is a complete restore of the archive.
    std::function<void(const fs::path& vaults, const fs::path& full)> leave;
    R repair;
    After after;
    std::vector<std::string> folders;  // beside the vault afterwards
  };
  const std::string marker(kRestoreMarker);
  // Writes into the marker the name under which the previous folder was set aside. An assertion
  // that fails in here leaves only the lambda, not the test.
  auto mark = [&](const fs::path& dir, std::string_view aside) {
    ASSERT_TRUE(atomic_replace(dir / marker, aside).has_value());
  };
  // A marker inside "default" means that the swap is done, and the repair finishes it. A marker in
  // .restore-1 means that it isn't: the previous folder stays, or is moved back from the name in
  // the marker. If that name is empty and there is no "default", the complete sibling becomes the
  // vault. A folder without a marker is cleared away and reported as none.
  const std::vector<Case> cases = {
      {"marker only",
       true,
       [&](const fs::path& v, const fs::path&) {
         fs::create_directory(v / ".restore-1");
         mark(v / ".restore-1", "replaced-d");
       },
       R::kept,
       After::old_vault,
       {"default"}},
      {"folder made, no marker yet",
       true,
       [&](const fs::path& v, const fs::path&) { fs::create_directory(v / ".restore-1"); },
       R::none,
       After::old_vault,
       {"default"}},
      {"sibling half written",
       true,
       [&](const fs::path& v, const fs::path& full) {
         fs::create_directory(v / ".restore-1");
         mark(v / ".restore-1", "replaced-d");
         fs::copy(full / "index.wfi", v / ".restore-1" / "index.wfi");
         fs::copy(full / "records", v / ".restore-1" / "records");
       },
       R::kept,
       After::old_vault,
       {"default"}},
      {"sibling whole, before the swap",
       true,
       [&](const fs::path& v, const fs::path& full) {
         fs::rename(full, v / ".restore-1");
         mark(v / ".restore-1", "replaced-d");
       },
       R::kept,
       After::old_vault,
       {"default"}},
      {"vault set aside, sibling not yet renamed",
       true,
       [&](const fs::path& v, const fs::path& full) {
         fs::rename(full, v / ".restore-1");
         mark(v / ".restore-1", "replaced-d");
         fs::rename(v / "default", v / "replaced-d");
       },
       R::kept,
       After::old_vault,
       {"default"}},
      {"swapped, marker not yet removed",
       true,
       [&](const fs::path& v, const fs::path& full) {
         mark(full, "replaced-d");
         fs::rename(v / "default", v / "replaced-d");
         fs::rename(full, v / "default");
       },
       R::finished,
       After::restored,
       {"default", "replaced-d"}},
      {"no vault before: folder moved, sibling not yet renamed",
       false,
       [&](const fs::path& v, const fs::path& full) {
         fs::rename(full, v / ".restore-1");
         mark(v / ".restore-1", ".restore-1-prior");
         fs::rename(v / "default", v / ".restore-1-prior");
       },
       R::kept,
       After::no_vault,
       {"default"}},
      {"no vault before: swapped, marker not yet removed",
       false,
       [&](const fs::path& v, const fs::path& full) {
         mark(full, ".restore-1-prior");
         fs::rename(v / "default", v / ".restore-1-prior");
         fs::rename(full, v / "default");
       },
       R::finished,
       After::restored,
       {"default"}},
      {"no vault before: vault folder gone, sibling whole",
       false,
       [&](const fs::path& v, const fs::path& full) {
         fs::rename(full, v / ".restore-1");
         mark(v / ".restore-1", "");
         fs::remove_all(v / "default");
       },
       R::finished,
       After::restored,
       {"default"}},
  };

  Replacing r;
  for (const Case& c : cases) {
    TempDir other;
    const fs::path vaults = other / "vaults";
    const fs::path target = vaults / "default";
    fs::create_directories(target);
    // Without a previous vault, `target` holds just the lock file written next. `before` is then
    // an empty map, since tree leaves that file out.
    if (c.had_vault) fs::copy(r.target, target, fs::copy_options::recursive);
    write_bytes(target / ".lock", Bytes{'1'});
    const auto before = tree(target);
    // Beside `vaults` and not in it, so the staging folder never appears in the list of folders.
    // Both lie in one temporary folder, where `leave` can move the restored vault into place by a
    // rename.
    const fs::path full = other / "staging" / "default";
    ASSERT_TRUE(restore_checked(*r.source, full, false, "d").has_value()) << c.what;
    c.leave(vaults, full);

    auto repaired = repair_interrupted_restore(target);
    ASSERT_TRUE(repaired.has_value()) << c.what << ": " << repaired.error().text();
    EXPECT_EQ(*repaired, c.repair) << c.what;
    EXPECT_EQ(vaults_in(vaults), c.folders) << c.what;
    switch (c.after) {
      case After::old_vault: {
        EXPECT_EQ(tree(target), before) << c.what;
        auto v = open_vault(target);
        ASSERT_TRUE(v.has_value()) << c.what;
        EXPECT_TRUE(finish_unlock(*v, unwrap_attempt(v->header, bytes_of(kOtherPassword)), 1));
        break;
      }
      case After::restored: {
        // Also shows that the marker was removed, since it would otherwise be one more file in the
        // tree.
        EXPECT_EQ(tree(target), tree(r.f.dir)) << c.what;
        auto v = open_vault(target);
        ASSERT_TRUE(v.has_value()) << c.what;
        ASSERT_TRUE(finish_unlock(*v, unwrap_attempt(v->header, bytes_of(kPassword)), 1));
        EXPECT_EQ(v->session->index.entries.size(), 2u) << c.what;
        break;
      }
      case After::no_vault:
        EXPECT_EQ(tree(target), before) << c.what;
        // The folder is there again but holds no vault, so opening it must fail and not yield an
        // empty vault.
        EXPECT_FALSE(open_vault(target).has_value()) << c.what;
        break;
    }
    // A second start finds nothing more to do.
    EXPECT_EQ(repair_interrupted_restore(target), R::none) << c.what;
  }
}

TEST(Backup, StartUpLeavesARunningRestoreAlone) {
  TempDir other;
  const fs::path vaults = other / "vaults";
  const fs::path target = vaults / "default";
  ASSERT_TRUE(create_vault(target, bytes_of(kOtherPassword), kCosts, 3).has_value());
  fs::create_directory(vaults / ".restore-1");
  ASSERT_TRUE(atomic_replace(vaults / ".restore-1" / std::string(kRestoreMarker), "x").has_value());
  // The running restore's flock, as another process would hold it.
  OwnedFd held(::open((vaults / ".restore-1").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // An flock belongs to the open file description, not to the process. The repair opens the folder
  // anew, so its own attempt to lock conflicts with this one even though both are in the same
  // process.
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  EXPECT_EQ(repair_interrupted_restore(target), RestoreRepair::none);
  EXPECT_TRUE(fs::exists(vaults / ".restore-1" / std::string(kRestoreMarker)));
  // Closes the descriptor, which releases the lock, as the end of a killed process would. The same
  // folder now counts as abandoned, and the next repair removes it.
  held = OwnedFd();
  EXPECT_EQ(repair_interrupted_restore(target), RestoreRepair::kept);
  EXPECT_EQ(vaults_in(vaults), std::vector<std::string>{"default"});
}

TEST(Backup, RestoreIntoAnEmptyFolderCleansUpAfterAFault) {
  Fixture f;
  const fs::path file = f.made();
  TempDir other;
  const fs::path target = other / "default";
  fs::create_directories(target);
  // A folder with nothing but a lock file is not a vault, so the restore is opened and run below
  // without permission to replace.
  write_bytes(target / ".lock", Bytes{'1'});
  auto source = open_restore(file, bytes_of(kPassword), target, false);
  ASSERT_TRUE(source.has_value());
  for (std::size_t step = 0;; ++step) {
    std::expected<Restored, RestoreFailure> r =
        std::unexpected(RestoreFailure{RestoreFailure::Stage::other, K::storage});
    {
      ScopedIoFaults faults(IoFaultPlan{.fail_at = step});
      r = restore_checked(*source, target, false, "d");
    }
    ASSERT_TRUE(repair_interrupted_restore(target).has_value());
    // Checked before the loop can end, so it holds for the successful attempt as well: the folder
    // that held only the lock file is not kept under another name.
    EXPECT_EQ(vaults_in(other.path()), std::vector<std::string>{"default"}) << "step " << step;
    if (r) break;
    // Nothing of a vault is left to block the next attempt.
    EXPECT_EQ(tree(target), (std::map<std::string, Bytes>{})) << "step " << step;
    EXPECT_TRUE(fs::exists(target / ".lock")) << "step " << step;
    EXPECT_TRUE(leftover_vault_files(target).empty()) << "step " << step;
    ASSERT_LT(step, 10000u);
  }
  EXPECT_EQ(tree(target), tree(f.dir));
}

}  // namespace
}  // namespace wf::vault

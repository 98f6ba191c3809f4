// Stored files: the key record format, the operations and their failure codes,
// faults injected at every step, and what an interrupted replace leaves.
#include "wf/vault/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fsio/temp_dir.hpp"
#include "store/store_util.hpp"
#include "wf/crypto/hash.hpp"
#include "wf/vault/fsio_test_hooks.hpp"
#include "wf/vault/sealed.hpp"

namespace wf::vault {
namespace {

using K = VaultError::Kind;
using test_hooks::IoFaultPlan;
using test_hooks::ScopedIoFaults;
using testing::read_bytes;
using testutil::TempDir;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t n, std::uint8_t seed = 3) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + seed + i / 1013);
  return b;
}

Bytes text_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

void write_file(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Fixture {
  TempDir tmp;
  std::filesystem::path vault_dir = tmp / "vault";
  Vault v = testing::unlocked_vault(vault_dir);
  std::int64_t clock = 5000;
  NowFn now = [this] { return ++clock; };

  std::filesystem::path source(const std::string& name, const Bytes& content) {
    const auto p = tmp / name;
    write_file(p, content);
    return p;
  }
  Id store(const std::string& name, const Bytes& content) {
    auto id = store_new_file(v, source(name, content), name, std::nullopt, now);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().text());
    return id ? *id : Id{};
  }
  std::expected<Bytes, VaultError> exported(const Id& id) {
    const auto dest = tmp / "out" / "exported.bin";
    std::filesystem::create_directories(dest.parent_path());
    auto n = export_file(v, id, dest);
    if (!n) return std::unexpected(n.error());
    Bytes b = read_bytes(dest);
    EXPECT_EQ(*n, b.size());
    return b;
  }
  std::set<std::string> stored(const char* sub) {
    std::error_code ec;
    if (!std::filesystem::exists(vault_dir / sub, ec)) return {};
    return testutil::entries(vault_dir / sub);
  }
};

TEST(FileStore, StoringWritesABlobAKeyRecordAndAnEntry) {
  Fixture f;
  const Bytes content = text_bytes("DATABASE_URL=postgres://u:p@h/db\n");
  const Id id = f.store("app.env.bak", content);

  EXPECT_EQ(f.stored("blobs"), std::set<std::string>{id.hex() + ".wfb"});
  EXPECT_EQ(f.stored("blobkeys"), std::set<std::string>{id.hex() + ".wfk"});

  // The key record opens without the code under test and holds the nine members in order.
  const auto json = testing::open_independently(read_bytes(key_record_path(f.vault_dir, id)),
                                                "WFK1", 3, f.v.session->keys.filewrap());
  ASSERT_TRUE(json.has_value());
  auto record = load_key_record(f.v, id);
  ASSERT_TRUE(record.has_value());
  const std::string expected =
      "{\"file_id\":\"" + id.hex() + "\",\"fck\":\"" + to_hex(record->fck.span()) +
      "\",\"name\":\"app.env.bak\",\"mime\":\"text/x-env\",\"size\":" +
      std::to_string(content.size()) + ",\"sha256\":\"" + to_hex(crypto::sha256(content)) +
      "\",\"chunk_shift\":18,\"created_at\":5001,\"updated_at\":5001}";
  EXPECT_EQ(*json, expected);

  const FileEntry* e = f.v.session->index.find_file(id);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "app.env.bak");
  EXPECT_EQ(e->mime, "text/x-env");
  EXPECT_EQ(e->size, content.size());
  EXPECT_EQ(e->created_at, 5001);
  EXPECT_EQ(e->updated_at, 5001);
  EXPECT_EQ(e->sensitivity, "likely_secrets");
  EXPECT_FALSE(e->folder.has_value());
  EXPECT_FALSE(e->attached_to.has_value());
  EXPECT_EQ(f.v.session->index.version, 2u);

  // The saved index has it too.
  auto on_disk = load_index(f.vault_dir, f.v.session->keys.index());
  ASSERT_TRUE(on_disk.has_value());
  ASSERT_EQ(on_disk->files.size(), 1u);
  EXPECT_EQ(on_disk->files[0].sensitivity, "likely_secrets");
  EXPECT_EQ(f.exported(id), content);
}

TEST(FileStore, KeyRecordsNeedAllNineMembersAndAThirtyTwoByteKey) {
  const std::string good =
      R"({"file_id":"0102030405060708090a0b0c0d0e0f10","fck":")" + std::string(64, 'a') +
      R"(","name":"n","mime":"m","size":1,"sha256":"s","chunk_shift":18,"created_at":-1,"updated_at":2,"extra":[1]})";
  auto r = parse_key_record(good);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->created_at, -1);
  EXPECT_EQ(r->fck.data()[0], 0xaa);
  for (const char* member : {"file_id", "fck", "name", "mime", "size", "sha256", "chunk_shift",
                             "created_at", "updated_at"}) {
    SCOPED_TRACE(member);
    // Drop one member by renaming it.
    std::string damaged = good;
    damaged.replace(damaged.find(std::string("\"") + member + "\""), std::string(member).size() + 2,
                    "\"zz\"");
    auto missing = parse_key_record(damaged);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), K::corrupted);
  }
  std::string short_key = good;
  short_key.replace(short_key.find(std::string(64, 'a')), 64, std::string(62, 'a'));
  EXPECT_EQ(parse_key_record(short_key).error(), K::corrupted);
  std::string bad_hex = good;
  bad_hex.replace(bad_hex.find(std::string(64, 'a')), 1, "g");
  EXPECT_EQ(parse_key_record(bad_hex).error(), K::corrupted);
  std::string wide_shift = good;
  wide_shift.replace(wide_shift.find(":18"), 3, ":256");
  EXPECT_EQ(parse_key_record(wide_shift).error(), K::corrupted);
}

TEST(FileStore, ReadHeadStopsAtTheFirst262144Bytes) {
  Fixture f;
  const Bytes big = pattern(300000), small = pattern(10);
  const Id a = f.store("big.bin", big), b = f.store("small.txt", small);
  auto head = read_head(f.v, a);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(Bytes(head->bytes.begin(), head->bytes.end()),
            Bytes(big.begin(), big.begin() + 262144));
  EXPECT_EQ(head->record.size, 300000u);
  auto whole = read_head(f.v, b);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(Bytes(whole->bytes.begin(), whole->bytes.end()), small);
}

TEST(FileStore, ExportReplacesTheDestinationOnlyOnceTheContentIsWhole) {
  Fixture f;
  const Bytes content = pattern(600000);
  const Id id = f.store("report.pdf", content);
  const auto dest = f.tmp / "report.pdf";
  write_file(dest, text_bytes("previous"));

  // A failure at any step leaves the destination as it was and no temporary file.
  std::size_t steps = 0;
  {
    ScopedIoFaults count(IoFaultPlan{std::nullopt, EIO, 100000});
    ASSERT_TRUE(export_file(f.v, id, dest).has_value());
    steps = count.steps().size();
  }
  write_file(dest, text_bytes("previous"));
  for (std::size_t at = 0; at + 2 < steps; ++at) {  // the last two sync the directory
    SCOPED_TRACE(at);
    ScopedIoFaults fault(IoFaultPlan{at, ENOSPC, 100000});
    auto r = export_file(f.v, id, dest);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), K::storage);
    EXPECT_EQ(read_bytes(dest), text_bytes("previous"));
    EXPECT_FALSE(std::filesystem::exists(f.tmp / "report.pdf.wfexport.tmp"));
  }
  auto n = export_file(f.v, id, dest);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, content.size());
  EXPECT_EQ(read_bytes(dest), content);
}

TEST(FileStore, ALongExportFailingOnItsWritingThreadLeavesTheDestinationAlone) {
  // More chunks than the export keeps in flight, so the ring comes round, and
  // writes that fail late, on the thread that does them.
  Fixture f;
  const Bytes content = pattern(21 * kBlobChunkBytes + 333);
  const Id id = f.store("long.bin", content);
  const auto dest = f.tmp / "long.bin";
  write_file(dest, text_bytes("previous"));
  std::size_t writes = 0;
  {
    ScopedIoFaults count(IoFaultPlan{std::nullopt, EIO, 0});
    ASSERT_TRUE(export_file(f.v, id, dest).has_value());
    for (auto s : count.steps()) writes += s == test_hooks::IoStep::write ? 1 : 0;
  }
  ASSERT_GE(writes, 22u);
  write_file(dest, text_bytes("previous"));
  for (const std::size_t at : {std::size_t{3}, writes / 2, writes}) {  // the first step opens
    SCOPED_TRACE(at);
    ScopedIoFaults fault(IoFaultPlan{at, ENOSPC, 0});
    auto r = export_file(f.v, id, dest);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), K::storage);
    EXPECT_EQ(r.error().io_error(), std::errc::no_space_on_device);
    EXPECT_EQ(read_bytes(dest), text_bytes("previous"));
    EXPECT_FALSE(std::filesystem::exists(f.tmp / "long.bin.wfexport.tmp"));
  }
  ASSERT_TRUE(export_file(f.v, id, dest).has_value());
  EXPECT_EQ(read_bytes(dest), content);
}

TEST(FileStore, ReplaceKeepsIdentityAndChangesKeyAndContent) {
  Fixture f;
  const Id id = f.store("notes.txt", text_bytes("first"));
  auto before = load_key_record(f.v, id);
  ASSERT_TRUE(before.has_value());
  const Bytes next = pattern(270000);
  ASSERT_TRUE(replace_content(f.v, id, f.source("other.bin", next), f.now).has_value());
  auto after = load_key_record(f.v, id);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->name, "notes.txt");
  EXPECT_EQ(after->mime, "text/plain");
  EXPECT_EQ(after->created_at, before->created_at);
  EXPECT_GT(after->updated_at, before->updated_at);
  EXPECT_NE(to_hex(after->fck.span()), to_hex(before->fck.span()));
  EXPECT_EQ(after->size, next.size());
  EXPECT_EQ(f.exported(id), next);
  const FileEntry* e = f.v.session->index.find_file(id);
  EXPECT_EQ(e->size, next.size());
  EXPECT_EQ(e->updated_at, after->updated_at);
  EXPECT_EQ(f.stored("blobs"), std::set<std::string>{id.hex() + ".wfb"});
}

TEST(FileStore, AFailedReplaceLeavesThePreviousContentWhole) {
  Fixture f;
  const Bytes old_content = pattern(300000, 1), new_content = pattern(290000, 2);
  const Id id = f.store("data.bin", old_content);
  const auto src = f.source("new.bin", new_content);
  std::size_t steps = 0;
  {
    Fixture g;
    const Id gid = g.store("data.bin", old_content);
    ScopedIoFaults count(IoFaultPlan{std::nullopt, EIO, 100000});
    ASSERT_TRUE(replace_content(g.v, gid, g.source("new.bin", new_content), g.now).has_value());
    steps = count.steps().size();
  }
  for (std::size_t at = 0; at < steps; ++at) {
    SCOPED_TRACE(at);
    const std::uint64_t version = f.v.session->index.version;
    std::expected<void, VaultError> r;
    {
      ScopedIoFaults fault(IoFaultPlan{at, ENOSPC, 100000});
      r = replace_content(f.v, id, src, f.now);
    }
    auto now_reads = f.exported(id);
    ASSERT_TRUE(now_reads.has_value()) << now_reads.error().text();
    if (r) {
      // Only a failure in the very last clean-up can still end in success.
      EXPECT_EQ(*now_reads, new_content);
      ASSERT_TRUE(replace_content(f.v, id, f.source("back.bin", old_content), f.now));
      continue;
    }
    EXPECT_EQ(r.error(), K::storage);
    EXPECT_EQ(*now_reads, old_content) << "a failed replace changed the content";
    EXPECT_EQ(f.v.session->index.version, version);
    EXPECT_EQ(f.v.session->index.find_file(id)->size, old_content.size());
  }
  for (const auto& name : f.stored("blobs")) EXPECT_EQ(name.find(".tmp"), std::string::npos);
  ASSERT_TRUE(replace_content(f.v, id, src, f.now).has_value());
  EXPECT_EQ(f.exported(id), new_content);
}

TEST(FileStore, AReplaceInterruptedAfterTheSwapReadsThePreviousContent) {
  Fixture f;
  const Bytes old_content = pattern(1000, 1), new_content = pattern(2000, 2);
  const Id id = f.store("a.bin", old_content);
  const Id other = f.store("b.bin", new_content);
  // What a crash between swapping the blob and saving the key record leaves:
  // the new blob in place, the previous one beside it, the previous key record.
  const auto blob = blob_path(f.vault_dir, id);
  std::filesystem::rename(blob, blob.string() + ".old");
  std::filesystem::copy_file(blob_path(f.vault_dir, other), blob);
  EXPECT_EQ(f.exported(id), old_content);
  auto head = read_head(f.v, id);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(Bytes(head->bytes.begin(), head->bytes.end()), old_content);
  // Also when the crash came before the new blob was moved in.
  std::filesystem::remove(blob);
  EXPECT_EQ(f.exported(id), old_content);
  // The next replace settles it.
  std::filesystem::copy_file(blob_path(f.vault_dir, other), blob);
  ASSERT_TRUE(replace_content(f.v, id, f.source("n.bin", new_content), f.now).has_value());
  EXPECT_EQ(f.exported(id), new_content);
  EXPECT_EQ(f.stored("blobs"), (std::set<std::string>{id.hex() + ".wfb", other.hex() + ".wfb"}));
}

TEST(FileStore, UnlockSettlesInterruptedReplacesEitherWay) {
  Fixture f;
  const Bytes a1 = pattern(1000, 1), a2 = pattern(3000, 2), b1 = pattern(500, 3),
              b2 = pattern(700, 4);
  const Id a = f.store("a.bin", a1), b = f.store("b.bin", b1);
  const auto blob_a = blob_path(f.vault_dir, a), blob_b = blob_path(f.vault_dir, b);
  const Bytes old_blob_a = read_bytes(blob_a),
              old_record_a = read_bytes(key_record_path(f.vault_dir, a));
  const Bytes old_blob_b = read_bytes(blob_b);
  ASSERT_TRUE(replace_content(f.v, a, f.source("a2.bin", a2), f.now).has_value());
  ASSERT_TRUE(replace_content(f.v, b, f.source("b2.bin", b2), f.now).has_value());
  // a: the crash came before the new key record was saved (previous record and
  // blob kept); b: after it, before the previous blob was removed.
  write_file(blob_a.string() + ".old", old_blob_a);
  write_file(key_record_path(f.vault_dir, a), old_record_a);
  write_file(blob_b.string() + ".old", old_blob_b);
  // An orphan leftover without a key record is not touched.
  const Id gone = f.store("gone.bin", b1);
  ASSERT_TRUE(delete_file(f.v, gone, f.clock).has_value());
  write_file(blob_path(f.vault_dir, gone).string() + ".old", old_blob_b);

  settle_interrupted_replaces(f.v);
  EXPECT_EQ(read_bytes(blob_a), old_blob_a);
  EXPECT_EQ(f.exported(a), a1);
  EXPECT_EQ(f.exported(b), b2);
  EXPECT_EQ(f.stored("blobs"),
            (std::set<std::string>{a.hex() + ".wfb", b.hex() + ".wfb", gone.hex() + ".wfb.old"}));
}

TEST(FileStore, AFailedStoreLeavesNoPartialBlobOrKeyRecord) {
  Fixture f;
  const Id kept = f.store("kept.txt", text_bytes("kept"));
  const auto src = f.source("add.bin", pattern(600000));
  std::size_t steps = 0;
  {
    Fixture g;
    g.store("kept.txt", text_bytes("kept"));
    ScopedIoFaults count(IoFaultPlan{std::nullopt, EIO, 100000});
    ASSERT_TRUE(
        store_new_file(g.v, g.source("add.bin", pattern(600000)), "add.bin", std::nullopt, g.now));
    steps = count.steps().size();
  }
  ASSERT_GT(steps, 15u);
  for (std::size_t at = 0; at < steps; ++at) {
    SCOPED_TRACE(at);
    std::expected<Id, VaultError> r;
    {
      ScopedIoFaults fault(IoFaultPlan{at, ENOSPC, 100000});
      r = store_new_file(f.v, src, "add.bin", std::nullopt, f.now);
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), K::storage);
    EXPECT_EQ(f.v.session->index.files.size(), 1u);
    // Nothing partial is left: no temporary blob, and every blob and key record
    // on disk is a whole pair (one that a saved index named may stay behind).
    const auto blobs = f.stored("blobs"), keys = f.stored("blobkeys");
    for (const auto& name : blobs) {
      ASSERT_TRUE(name.ends_with(".wfb")) << name;
      EXPECT_TRUE(keys.contains(name.substr(0, 32) + ".wfk")) << name;
    }
    for (const auto& name : keys) {
      ASSERT_TRUE(name.ends_with(".wfk")) << name;
      auto id = parse_id(name.substr(0, 32));
      auto rec = load_key_record(f.v, *id);
      ASSERT_TRUE(rec.has_value()) << name;
      EXPECT_TRUE(verify_blob(rec->fck, blob_path(f.vault_dir, *id), rec->size, rec->sha256))
          << name;
    }
  }
  // The vault keeps working.
  const Id added = f.store("after.bin", pattern(1234));
  EXPECT_EQ(f.exported(added), pattern(1234));
  EXPECT_EQ(f.exported(kept), text_bytes("kept"));
}

TEST(FileStore, RenameChangesNameAndTypeButNotTheBlob) {
  Fixture f;
  const Id id = f.store("notes.txt", text_bytes("-----BEGIN RSA PRIVATE KEY-----\n"));
  const Bytes blob = read_bytes(blob_path(f.vault_dir, id));
  ASSERT_TRUE(rename_file(f.v, id, "id_rsa.pem", 9000).has_value());
  const FileEntry* e = f.v.session->index.find_file(id);
  EXPECT_EQ(e->name, "id_rsa.pem");
  EXPECT_EQ(e->name_lower, "id_rsa.pem");
  EXPECT_EQ(e->mime, "application/x-pem-file");
  EXPECT_EQ(e->updated_at, 9000);
  EXPECT_EQ(e->sensitivity, "private_key");
  auto record = load_key_record(f.v, id);
  EXPECT_EQ(record->name, "id_rsa.pem");
  EXPECT_EQ(record->mime, "application/x-pem-file");
  EXPECT_EQ(read_bytes(blob_path(f.vault_dir, id)), blob);
}

TEST(FileStore, DeleteRemovesEverythingEvenWhenTheBlobIsAlreadyGone) {
  Fixture f;
  const Id a = f.store("a.txt", text_bytes("a")), b = f.store("b.txt", text_bytes("b"));
  std::filesystem::remove(blob_path(f.vault_dir, a));
  ASSERT_TRUE(delete_file(f.v, a, 7000).has_value());
  EXPECT_EQ(f.v.session->index.files.size(), 1u);
  EXPECT_EQ(f.stored("blobkeys"), std::set<std::string>{b.hex() + ".wfk"});
  EXPECT_EQ(delete_file(f.v, a, 7001).error(), K::not_found);
}

TEST(FileStore, AttachingAddsTheFileToTheItemOnceAndDeletingDetachesIt) {
  Fixture f;
  ItemSecret item;
  item.id = testing::id_of(0x11);
  ASSERT_TRUE(write_record(f.v, item));
  IndexEntry entry;
  entry.id = item.id;
  entry.item_type = "login";
  entry.name = "Bank";
  ASSERT_TRUE(put_item_entry(f.v, entry, item, 1));

  auto id = store_new_file(f.v, f.source("a.txt", text_bytes("x")), "a.txt", item.id, f.now);
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(attach_file(f.v, item.id, *id, 2));  // twice: still one
  EXPECT_EQ(read_record(f.v, item.id)->attachments, std::vector<Id>{*id});
  EXPECT_EQ(f.v.session->index.find_entry(item.id)->attachment_count, 1u);
  EXPECT_EQ(f.v.session->index.find_file(*id)->attached_to, item.id);

  ASSERT_TRUE(delete_file(f.v, *id, 3));
  EXPECT_TRUE(read_record(f.v, item.id)->attachments.empty());
  EXPECT_EQ(f.v.session->index.find_entry(item.id)->attachment_count, 0u);

  // No such item: the file stays stored and listed with its target, the add fails.
  auto orphan =
      store_new_file(f.v, f.source("b.txt", text_bytes("y")), "b.txt", testing::id_of(0x22), f.now);
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error(), K::not_found);
  ASSERT_EQ(f.v.session->index.files.size(), 1u);
  EXPECT_EQ(f.v.session->index.files[0].attached_to, testing::id_of(0x22));
  // Deleting a file whose item is gone still succeeds.
  EXPECT_TRUE(delete_file(f.v, f.v.session->index.files[0].id, 4).has_value());
}

TEST(FileStore, FailureCodes) {
  Fixture f;
  const Id id = f.store("a.txt", text_bytes("a"));
  const Id unknown = testing::id_of(0x77);
  const auto src = f.source("s.txt", text_bytes("s"));
  const auto dest = f.tmp / "d.txt";

  EXPECT_EQ(read_head(f.v, unknown).error(), K::not_found);
  EXPECT_EQ(export_file(f.v, unknown, dest).error(), K::not_found);
  EXPECT_EQ(replace_content(f.v, unknown, src, f.now).error(), K::not_found);
  EXPECT_EQ(rename_file(f.v, unknown, "x", 1).error(), K::not_found);
  EXPECT_EQ(store_new_file(f.v, f.tmp / "missing", "m", std::nullopt, f.now).error(), K::storage);
  EXPECT_EQ(replace_content(f.v, id, f.tmp / "missing", f.now).error(), K::storage);

  // A damaged key record or blob is corrupted, and the file stays as it was.
  const auto key_file = key_record_path(f.vault_dir, id);
  const Bytes key_bytes = read_bytes(key_file);
  Bytes damaged = key_bytes;
  damaged[40] ^= 1;
  write_file(key_file, damaged);
  EXPECT_EQ(read_head(f.v, id).error(), K::corrupted);
  write_file(key_file, key_bytes);
  const auto blob = blob_path(f.vault_dir, id);
  const Bytes blob_bytes = read_bytes(blob);
  write_file(blob, Bytes(blob_bytes.begin(), blob_bytes.end() - 1));
  EXPECT_EQ(read_head(f.v, id).error(), K::corrupted);
  EXPECT_EQ(export_file(f.v, id, dest).error(), K::corrupted);
  EXPECT_FALSE(std::filesystem::exists(f.tmp / "d.txt.wfexport.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dest));
  // A listed file whose blob is gone is damaged, not unknown.
  std::filesystem::remove(blob);
  EXPECT_EQ(read_head(f.v, id).error(), K::corrupted);
  EXPECT_EQ(export_file(f.v, id, dest).error(), K::corrupted);

  f.v.end_session();
  EXPECT_EQ(store_new_file(f.v, src, "s", std::nullopt, f.now).error(), K::locked);
  EXPECT_EQ(read_head(f.v, id).error(), K::locked);
  EXPECT_EQ(export_file(f.v, id, dest).error(), K::locked);
  EXPECT_EQ(replace_content(f.v, id, src, f.now).error(), K::locked);
  EXPECT_EQ(rename_file(f.v, id, "x", 1).error(), K::locked);
  EXPECT_EQ(delete_file(f.v, id, 1).error(), K::locked);
}

// A stop answers true from its `after`-th question on.
StopCheck stop_after(int after) {
  return [asked = std::make_shared<int>(0), after] { return (*asked)++ >= after; };
}

OwnedFd open_source(const std::filesystem::path& p) {
  auto fd = open_regular_file(p);
  EXPECT_TRUE(fd.has_value());
  return fd ? std::move(*fd) : OwnedFd();
}

TEST(FileStore, AStoppedJobLeavesNothingItWroteAndTheFileWhole) {
  Fixture f;
  const Bytes old_content = pattern(700000, 1), new_content = pattern(900000, 2);
  const Id id = f.store("kept.bin", old_content);
  const auto src = f.source("new.bin", new_content);
  const auto dest = f.tmp / "copies" / "copy.bin";
  std::filesystem::create_directories(dest.parent_path());
  write_file(dest, text_bytes("previous"));
  const auto blobs = f.stored("blobs"), keys = f.stored("blobkeys");
  const std::uint64_t version = f.v.session->index.version;

  enum class Job { add, replace, exporting };
  for (const Job job : {Job::add, Job::replace, Job::exporting}) {
    for (const int after : {0, 1, 3}) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(job) << " stopped after " << after);
      VaultError error(K::storage);
      if (job == Job::add) {
        OwnedFd fd = open_source(src);
        auto r = stage_new_file(f.vault_dir, f.v.session->keys.filewrap(), fd.get(), "new.bin",
                                f.now, {}, stop_after(after));
        ASSERT_FALSE(r.has_value());
        error = r.error();
      } else if (job == Job::replace) {
        OwnedFd fd = open_source(src);
        auto r = stage_content(f.vault_dir, id, fd.get(), {}, stop_after(after));
        ASSERT_FALSE(r.has_value());
        error = r.error();
      } else {
        auto source = open_export_source(f.v, id);
        ASSERT_TRUE(source.has_value());
        auto r = write_export(*source, dest, stop_after(after));
        ASSERT_FALSE(r.has_value());
        error = r.error();
      }
      EXPECT_EQ(error, K::locked);
      EXPECT_EQ(f.stored("blobs"), blobs);
      EXPECT_EQ(f.stored("blobkeys"), keys);
      EXPECT_EQ(testutil::entries(dest.parent_path()), std::set<std::string>{"copy.bin"});
      EXPECT_EQ(read_bytes(dest), text_bytes("previous"));
      EXPECT_EQ(f.v.session->index.version, version);
      EXPECT_EQ(f.exported(id), old_content);
    }
  }
}

TEST(FileStore, ExportCreatesItsTemporaryFileNewAndOnlyForTheUser) {
  Fixture f;
  const Bytes content = pattern(300000);
  const Id id = f.store("key.pem", content);
  const auto dir = f.tmp / "out";
  std::filesystem::create_directories(dir);
  const auto dest = dir / "key.pem";
  // Someone else's link and the user's own file at the names a temporary would take.
  const auto target = f.tmp / "target.txt";
  write_file(target, text_bytes("target"));
  std::filesystem::create_symlink(target, dir / "key.pem.wfexport.tmp");
  write_file(dir / "notes.wfexport.tmp", text_bytes("mine"));
  const mode_t old_mask = ::umask(022);
  auto n = export_file(f.v, id, dest);
  ::umask(old_mask);
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(read_bytes(dest), content);
  struct stat st {};
  ASSERT_EQ(::lstat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "key.pem.wfexport.tmp"));
  EXPECT_EQ(std::filesystem::read_symlink(dir / "key.pem.wfexport.tmp"), target);
  EXPECT_EQ(read_bytes(target), text_bytes("target"));
  EXPECT_EQ(read_bytes(dir / "notes.wfexport.tmp"), text_bytes("mine"));
  EXPECT_EQ(testutil::entries(dir),
            (std::set<std::string>{"key.pem", "key.pem.wfexport.tmp", "notes.wfexport.tmp"}));
}

TEST(FileStore, StagedWorkMeetsTheFileAsItStandsWhenItCommits) {
  Fixture f;
  const Bytes first = pattern(400000, 1), second = pattern(500000, 2);
  const auto src = f.source("second.bin", second);

  // Deleted while the new content was written: not_found, and nothing of it stays.
  const Id gone = f.store("gone.bin", first);
  {
    OwnedFd fd = open_source(src);
    auto staged = stage_content(f.vault_dir, gone, fd.get());
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(delete_file(f.v, gone, 1).has_value());
    EXPECT_EQ(commit_content(f.v, *staged, 2).error(), K::not_found);
    EXPECT_TRUE(f.stored("blobs").empty());
  }

  // Renamed meanwhile: the new content keeps the new name.
  const Id id = f.store("old.txt", first);
  {
    OwnedFd fd = open_source(src);
    auto staged = stage_content(f.vault_dir, id, fd.get());
    ASSERT_TRUE(staged.has_value());
    ASSERT_TRUE(rename_file(f.v, id, "new.txt", 3).has_value());
    ASSERT_TRUE(commit_content(f.v, *staged, 4).has_value());
    EXPECT_EQ(load_key_record(f.v, id)->name, "new.txt");
    EXPECT_EQ(f.v.session->index.find_file(id)->name, "new.txt");
    EXPECT_EQ(f.exported(id), second);
  }

  // An export opened before a replace or a delete copies the content it opened, whole.
  for (const bool deleting : {false, true}) {
    SCOPED_TRACE(deleting);
    auto source = open_export_source(f.v, id);
    ASSERT_TRUE(source.has_value());
    const Bytes before = *f.exported(id);
    if (deleting) {
      ASSERT_TRUE(delete_file(f.v, id, 5).has_value());
    } else {
      ASSERT_TRUE(replace_content(f.v, id, f.source("third.bin", pattern(600000, 3)), f.now));
    }
    const auto dest = f.tmp / "during.bin";
    ASSERT_TRUE(write_export(*source, dest).has_value());
    EXPECT_EQ(read_bytes(dest), before);
  }
  EXPECT_TRUE(f.stored("blobs").empty());
}

}  // namespace
}  // namespace wf::vault

// Saving staged imports: folders made or reused, history and times kept,
// attachments streamed into attached files, and a disk failing at any step
// of a commit losing nothing already in the vault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "app/fake_platform.hpp"
#include "portability/commit.hpp"
#include "wf/vault/files.hpp"
#include "wf/vault/fsio_test_hooks.hpp"
#include "wf/vault/record.hpp"
#include "wf/vault/vault.hpp"

namespace wf::app::portability {
namespace {

namespace fs = std::filesystem;
using vault::test_hooks::IoFaultPlan;
using vault::test_hooks::ScopedIoFaults;

constexpr std::string_view kPassword = "correct horse battery";

std::span<const std::uint8_t> pw() {
  return {reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()};
}

// 260 KiB, more than one blob chunk, never the same byte twice in a row.
std::vector<std::uint8_t> content() {
  std::vector<std::uint8_t> bytes(260 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// Hands the bytes over in uneven chunks.
AttachmentSource source_of(std::vector<std::uint8_t> bytes) {
  return
      [bytes = std::move(bytes)](const AttachmentSink& sink) -> std::expected<void, std::string> {
        for (std::size_t at = 0; at < bytes.size();) {
          const std::size_t n = std::min<std::size_t>(70'001, bytes.size() - at);
          if (auto r = sink(std::span(bytes).subspan(at, n)); !r) return r;
          at += n;
        }
        return {};
      };
}

StagedItem login(std::string name, std::vector<std::string> folder) {
  StagedItem item;
  item.name = crypto::SecretString(name);
  item.fields.push_back(
      {"password", "", vault::FieldKind::secret, crypto::SecretString(name + "-pw")});
  item.folder = std::move(folder);
  return item;
}

const vault::Folder* folder_named(const vault::VaultIndex& index, const vault::Id& id) {
  const auto it = std::ranges::find(index.folders, id, &vault::Folder::id);
  return it != index.folders.end() ? &*it : nullptr;
}

class ImportCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("wf-import-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    auto s = start_up_in(dir_, platform_, clock_);
    ASSERT_TRUE(s) << s.error().message;
    state_ = std::move(*s);
    auto v = vault::create_vault(state_->vault_dir(), pw(), {65536, 2}, clock_.wall_ms());
    ASSERT_TRUE(v) << v.error().text();
    *state_->session.lock() = std::move(*v);
  }
  void TearDown() override {
    state_.reset();
    fs::remove_all(dir_);
  }

  void stage(std::vector<StagedItem> items) {
    auto staged = state_->staged_import.lock();
    staged->items = std::move(items);
  }

  // The vault as a fresh unlock reads it from disk.
  vault::Vault reopened() {
    auto v = vault::open_vault(state_->vault_dir());
    EXPECT_TRUE(v);
    EXPECT_TRUE(vault::finish_unlock(*v, vault::unwrap_attempt(v->header, pw()), clock_.wall_ms()));
    return std::move(*v);
  }

  fs::path dir_;
  testing::FakePlatform platform_;
  Clock clock_;
  std::unique_ptr<AppState> state_;
};

TEST_F(ImportCommit, FoldersHistoryTimesAndAttachments) {
  {
    auto slot = state_->session.lock();
    ASSERT_TRUE(
        vault::add_folder(**slot, vault::Folder{*vault::new_id(), "Internet / MAIL", {}}, 1));
  }
  StagedItem a = login("A", {"Internet", "Mail"});  // the existing folder, by name
  a.history.push_back({crypto::SecretString("old"), 1'600'000'000'000});
  a.created_at = 1'500'000'000'000;
  a.updated_at = 1'550'000'000'000;
  a.attachments.push_back({"a.bin", 0, source_of(content())});
  a.attachments.push_back({"broken.bin", 0, [](const AttachmentSink& sink) {
                             const std::uint8_t part[3] = {1, 2, 3};
                             (void)sink(part);
                             return std::expected<void, std::string>(std::unexpected("cut"));
                           }});
  StagedItem b = login("B", {"Work"});
  StagedItem c = login("C", {"work"});
  stage({std::move(a), std::move(b), std::move(c)});

  auto done = commit_staged(*state_, {});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->imported, 3u);
  EXPECT_EQ(done->folders, 1u);  // "Work"; "work" reuses it, "Internet / Mail" was there
  EXPECT_EQ(done->files, 1u);
  EXPECT_EQ(done->files_failed, 1u);
  EXPECT_TRUE(state_->staged_import.lock()->items.empty());

  vault::Vault v = reopened();
  const vault::VaultIndex& index = v.session->index;
  ASSERT_EQ(index.folders.size(), 2u);
  std::map<std::string, const vault::IndexEntry*> by_name;
  for (const auto& e : index.entries) by_name[e.name] = &e;
  ASSERT_EQ(by_name.size(), 3u);
  EXPECT_EQ(by_name["A"]->folder, index.folders[0].id);
  EXPECT_EQ(by_name["B"]->folder, by_name["C"]->folder);
  EXPECT_EQ(by_name["A"]->created_at, 1'500'000'000'000);
  EXPECT_EQ(by_name["A"]->updated_at, 1'550'000'000'000);
  EXPECT_EQ(by_name["A"]->attachment_count, 1u);

  auto record = vault::read_record_file(v.dir, v.session->keys.record(), by_name["A"]->id);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->history.size(), 1u);
  EXPECT_EQ(record->history[0].value.view(), "old");
  EXPECT_EQ(record->history[0].replaced_at, 1'600'000'000'000);
  ASSERT_EQ(record->attachments.size(), 1u);
  ASSERT_EQ(index.files.size(), 1u);
  EXPECT_EQ(index.files[0].name, "a.bin");
  EXPECT_EQ(index.files[0].attached_to, by_name["A"]->id);

  const fs::path out = dir_ / "out.bin";
  ASSERT_TRUE(vault::export_file(v, record->attachments[0], out));
  std::vector<std::uint8_t> back(fs::file_size(out));
  FILE* f = std::fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fread(back.data(), 1, back.size(), f), back.size());
  std::fclose(f);
  EXPECT_EQ(back, content());
  // The failed attachment left no blob or key behind.
  EXPECT_EQ(vault::list_stored_ids(v.dir, "blobs", "wfb")->size(), 1u);
  EXPECT_EQ(vault::list_stored_ids(v.dir, "blobkeys", "wfk")->size(), 1u);
}

TEST_F(ImportCommit, DuplicatesAreSkippedUnlessAsked) {
  for (const bool include : {false, true}) {
    StagedItem twice = login("Twice", {});
    twice.duplicate = true;
    std::vector<StagedItem> items;
    items.push_back(std::move(twice));
    items.push_back(login("Once", {}));
    stage(std::move(items));
    auto done = commit_staged(*state_, {.folder_name = {}, .include_duplicates = include});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->imported, include ? 2u : 1u);
    EXPECT_EQ(done->duplicates, include ? 0u : 1u);
  }
}

// Folders are saved like items, in batches with one index save each: a
// source of thousands of groups takes a few saves, not one per folder.
TEST_F(ImportCommit, ThousandsOfFoldersTakeAFewIndexSaves) {
  constexpr int kFolders = 3000;
  std::vector<StagedItem> items;
  for (int i = 0; i < kFolders; ++i) {
    // Already in the vault: only the folders are written.
    items.push_back(login("Item " + std::to_string(i), {"Group " + std::to_string(i)}));
    items.back().duplicate = true;
  }
  items.push_back(login("Again", {"GROUP 7"}));  // the folder made for "Group 7"
  stage(std::move(items));
  std::size_t renames = 0;
  {
    ScopedIoFaults count(IoFaultPlan{});
    auto done = commit_staged(*state_, {});
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(done->folders, static_cast<std::uint64_t>(kFolders));
    EXPECT_EQ(done->imported, 1u);
    renames = static_cast<std::size_t>(
        std::ranges::count(count.steps(), vault::test_hooks::IoStep::rename));
  }
  // One for the item's record and one for its batch's index save; the folders a few more.
  EXPECT_LE(renames, 2u + 5u);

  vault::Vault v = reopened();
  const vault::VaultIndex& index = v.session->index;
  ASSERT_EQ(index.folders.size(), static_cast<std::size_t>(kFolders));
  std::set<std::string> names;
  for (const auto& f : index.folders) names.insert(f.name);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kFolders));
  ASSERT_EQ(index.entries.size(), 1u);
  const vault::Folder* seven = folder_named(index, *index.entries[0].folder);
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->name, "Group 7");
}

// A disk that fails at each step of a commit in turn: the items saved before
// stay whole, every listed item and file opens, and nothing is left unlisted.
TEST_F(ImportCommit, AFailureAtAnyStepLosesNothingAlreadyInTheVault) {
  stage({login("Before", {"Kept"})});
  ASSERT_TRUE(commit_staged(*state_, {}));
  auto batch = [] {
    std::vector<StagedItem> items;
    items.push_back(login("New 1", {"Fresh"}));
    items.push_back(login("New 2", {"Kept"}));
    items.push_back(login("New 3", {"Fresh", "Deeper"}));
    items.push_back(login("New 4", {"Other"}));
    items.back().attachments.push_back({"n.bin", 0, source_of(content())});
    return items;
  };
  std::size_t steps = 0;
  {
    ScopedIoFaults count(IoFaultPlan{});
    stage(batch());
    ASSERT_TRUE(commit_staged(*state_, {}));
    steps = count.steps().size();
  }
  ASSERT_GT(steps, 5u);
  // One vault throughout: each round adds to what the rounds before left.
  for (std::size_t i = 0; i < steps; ++i) {
    SCOPED_TRACE(::testing::Message() << "failing step " << i);
    stage(batch());
    std::vector<vault::test_hooks::IoStep> seen;
    {
      ScopedIoFaults fault(IoFaultPlan{i, EIO, 0});
      (void)commit_staged(*state_, {});
      seen = fault.steps();
    }
    SCOPED_TRACE(::testing::Message() << "step kind " << static_cast<int>(seen.back()));
    // What the disk holds, read with the session's keys (no key derivation per round).
    auto slot = state_->session.lock();
    const vault::Vault& v = **slot;
    auto on_disk = vault::load_index(v.dir, v.session->keys.index());
    ASSERT_TRUE(on_disk);
    const vault::VaultIndex& index = *on_disk;
    std::set<std::string> names;
    std::set<vault::Id> listed;
    for (const auto& e : index.entries) {
      names.insert(e.name);
      listed.insert(e.id);
      auto record = vault::read_record_file(v.dir, v.session->keys.record(), e.id);
      ASSERT_TRUE(record) << e.name;
      EXPECT_EQ(record->field("password")->value.view(), e.name + "-pw");
      for (const vault::Id& file : record->attachments) {
        EXPECT_TRUE(vault::read_head(v, file)) << "attachment of " << e.name;
      }
    }
    EXPECT_TRUE(names.contains("Before"));
    // Every folder an item names is listed, each name once: a failed batch of
    // folders left none behind that a later commit would make again.
    std::set<std::string> folder_names;
    for (const auto& f : index.folders) {
      EXPECT_TRUE(folder_names.insert(vault::lower_case(f.name)).second) << f.name;
    }
    for (const auto& e : index.entries) {
      if (e.folder) {
        EXPECT_NE(folder_named(index, *e.folder), nullptr) << e.name;
      }
    }
    EXPECT_EQ(*vault::list_stored_ids(v.dir, "records", "wfr"),
              std::vector<vault::Id>(listed.begin(), listed.end()));
    for (const auto& file : index.files) {
      EXPECT_TRUE(vault::read_head(v, file.id)) << "file " << file.name;
    }
  }
}

}  // namespace
}  // namespace wf::app::portability

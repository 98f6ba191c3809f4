// Databases made by keepassxc-cli, read back and compared with what the same
// tool shows and exports: KDBX 3.1 (what db-create writes), KDBX 4 (what an
// import with per-entry custom data writes) and a key file of its making.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "fsio/temp_dir.hpp"
#include "portability/kdbx/kdbx.hpp"
#include "portability/kdbx_writer.hpp"

namespace wf::app::kdbx {
namespace {

using testutil::kdbx::MemorySink;

using testutil::TempDir;

// Runs a shell command with the given standard input; its output is returned.
std::string run(const TempDir& dir, const std::string& cmd, const std::string& input = "pw\npw\n") {
  { std::ofstream(dir / "stdin") << input; }
  // The command runs inside the temporary directory, so callers name files relative to it. The
  // path stands in single quotes and must not contain one itself. The stdin file was closed at the
  // end of its own block, so its bytes are on disk before the shell opens it.
  const std::string full =
      "cd '" + dir.path().string() + "' && " + cmd + " < stdin > stdout 2> stderr";
  // A failed cd also ends up here, because && then skips the command and the shell's status is not
  // zero. The check is EXPECT, as ASSERT would need a function that returns void. After a failure
  // the caller still gets whatever reached stdout.
  const int rc = std::system(full.c_str());
  EXPECT_EQ(rc, 0) << cmd << ": " << testutil::read_text(dir / "stderr");
  return testutil::read_text(dir / "stdout");
}

// "Key: value" lines of `show --all --show-protected`.
std::map<std::string, std::string> shown(const TempDir& dir, const std::string& db,
                                         const std::string& entry, const std::string& auth = "") {
  // A key that is printed twice keeps its last value.
  std::map<std::string, std::string> out;
  std::istringstream in(
      run(dir, "keepassxc-cli show -q -s --all " + auth + " " + db + " '" + entry + "'", "pw\n"));
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(": ");
    if (colon != std::string::npos) out[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return out;
}

Credentials password() {
  Credentials c;
  c.password = crypto::SecretString("pw");
  return c;
}

// Searches depth first: a group's own entries come before its subgroups, and the first match wins
// when titles repeat. The pointer leads into the group passed in, so the document must outlive it.
// Entries without a Title are passed over, and null means no match.
const Entry* find(const Group& g, std::string_view title) {
  for (const auto& e : g.entries) {
    if (const Field* f = e.field("Title"); f && f->value.view() == title) return &e;
  }
  for (const auto& sub : g.groups) {
    if (const Entry* e = find(sub, title)) return e;
  }
  return nullptr;
}

// Goes through the peer's lines and looks up each key in the entry. The ASSERT leaves just this
// helper, so the calling test goes on after a missing field.
void expect_fields_match(const Entry& e, const std::map<std::string, std::string>& peer) {
  for (const auto& [key, value] : peer) {
    if (key == "Uuid" || key == "Tags") continue;
    const Field* f = e.field(key);
    // An empty value from the peer may stand for a field the entry does not have. If the entry
    // does have the field, its value must be empty too.
    if (value.empty() && f == nullptr) continue;
    ASSERT_NE(f, nullptr) << key;
    EXPECT_EQ(f->value.str(), value) << key;
  }
}

TEST(KdbxPeer, Kdbx31FromDbCreateWithAttachment) {
  TempDir dir;
  // The fixed seed gives the same 300,000 bytes in each run, so a failure can be repeated. Zero
  // bytes and line ends can occur among them, hence the binary mode when the file is written.
  std::string blob(300'000, '\0');
  std::mt19937 rng(7);
  for (auto& c : blob) c = static_cast<char>(rng());
  std::ofstream(dir / "blob.bin", std::ios::binary) << blob;
  // Takes the default input, the password and its repetition. The later commands only unlock the
  // database, so they pass "pw" once.
  run(dir, "keepassxc-cli db-create -q -p -t 100 d.kdbx");
  run(dir, "keepassxc-cli mkdir -q d.kdbx Internet", "pw\n");
  run(dir, "keepassxc-cli mkdir -q d.kdbx Internet/Mail", "pw\n");
  // The first input line unlocks the database and the second becomes the entry's password. Its &
  // and < have to be escaped in XML, so the reader must turn them back into plain characters.
  run(dir,
      "keepassxc-cli add -q -u ann --url https://mail.example --notes 'two words' -p d.kdbx "
      "Internet/Mail/Inbox",
      "pw\nhunter2 & <x>\n");
  run(dir, "keepassxc-cli attachment-import -q d.kdbx Internet/Mail/Inbox blob.bin blob.bin",
      "pw\n");
  // The tool's own export is what the reader's bytes are compared with below.
  run(dir, "keepassxc-cli attachment-export -q d.kdbx Internet/Mail/Inbox blob.bin out.bin",
      "pw\n");

  MemorySink sink;
  auto doc = read_file(dir / "d.kdbx", password(), sink);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->major, 3);
  const Entry* e = find(doc->root, "Inbox");
  ASSERT_NE(e, nullptr);
  expect_fields_match(*e, shown(dir, "d.kdbx", "Internet/Mail/Inbox"));
  EXPECT_EQ(e->field("Password")->value.view(), "hunter2 & <x>");
  ASSERT_EQ(e->attachments.size(), 1u);
  // The entry holds only the name and the number of an attachment; the bytes went to the sink
  // under that number.
  EXPECT_EQ(sink.got[e->attachments[0].binary], testutil::read_text(dir / "out.bin"));
  EXPECT_EQ(doc->root.groups.at(0).groups.at(0).name, "Mail");

  // And with the wrong password.
  Credentials wrong;
  wrong.password = crypto::SecretString("pw2");
  auto bad = read_file(dir / "d.kdbx", wrong, sink);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, KdbxError::Kind::wrong_key);
}

TEST(KdbxPeer, Kdbx4FromXmlImportWithHistoryTagsAndOneTimeCodes) {
  TempDir dir;
  // The entry custom data is what makes the tool write version 4. The UUIDs are 16 bytes in base64
  // that differ at the end: the recycle bin's "CQ==" ends in byte 9, which the last check looks
  // for. The old version under History carries the same UUID as its entry.
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<KeePassFile><Meta><Generator>test</Generator><RecycleBinEnabled>True</RecycleBinEnabled>
<RecycleBinUUID>AAAAAAAAAAAAAAAAAAAACQ==</RecycleBinUUID></Meta><Root><Group><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><Name>Root</Name>
<Group><UUID>AAAAAAAAAAAAAAAAAAAAAQ==</UUID><Name>Banking</Name>
<Entry><UUID>AAAAAAAAAAAAAAAAAAAAAg==</UUID><Tags>money;home</Tags>
<Times><CreationTime>2020-01-02T03:04:05Z</CreationTime><LastModificationTime>2021-01-02T03:04:05Z</LastModificationTime></Times>
<CustomData><Item><Key>k</Key><Value>v</Value></Item></CustomData>
<String><Key>Title</Key><Value>Bank</Value></String>
<String><Key>UserName</Key><Value>bob</Value></String>
<String><Key>Password</Key><Value ProtectInMemory="True">n3w-pass</Value></String>
<String><Key>PIN</Key><Value ProtectInMemory="True">9876</Value></String>
<String><Key>Branch</Key><Value>North</Value></String>
<String><Key>otp</Key><Value ProtectInMemory="True">otpauth://totp/Bank:bob?secret=JBSWY3DPEHPK3PXP&amp;issuer=Bank</Value></String>
<History><Entry><UUID>AAAAAAAAAAAAAAAAAAAAAg==</UUID><Times><LastModificationTime>2020-06-01T00:00:00Z</LastModificationTime></Times>
<String><Key>Title</Key><Value>Bank</Value></String><String><Key>Password</Key><Value ProtectInMemory="True">old-pass</Value></String></Entry></History>
</Entry></Group>
<Group><UUID>AAAAAAAAAAAAAAAAAAAACQ==</UUID><Name>Recycle Bin</Name><Entry><UUID>AAAAAAAAAAAAAAAAAAAACg==</UUID>
<String><Key>Title</Key><Value>Gone</Value></String></Entry></Group>
</Group></Root></KeePassFile>)";
  std::ofstream(dir / "in.xml") << xml;
  run(dir, "keepassxc-cli import -q -p -t 100 in.xml d.kdbx");

  MemorySink sink;
  auto doc = read_file(dir / "d.kdbx", password(), sink);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->major, 4);
  const Entry* e = find(doc->root, "Bank");
  ASSERT_NE(e, nullptr);
  expect_fields_match(*e, shown(dir, "d.kdbx", "Banking/Bank"));
  // The import text has &amp; here, which must come back as a single &.
  EXPECT_EQ(e->field("otp")->value.view(),
            "otpauth://totp/Bank:bob?secret=JBFHX9CSUMMI2IFV&issuer=Bank");
  EXPECT_TRUE(e->field("PIN")->protect);
  EXPECT_FALSE(e->field("Branch")->protect);
  EXPECT_EQ(e->tags, (std::vector<std::string>{"home", "money"}));  // the peer sorts them
  ASSERT_EQ(e->history.size(), 1u);
  EXPECT_EQ(e->history[0].field("Password")->value.view(), "old-pass");
  // 2020-06-01T00:00:00Z in Unix seconds; the creation time 2020-01-02T03:04:05Z is 1577836800 +
  // 86400 + 11045 = 1577934245.
  EXPECT_EQ(e->history[0].modified, 1590969600);
  EXPECT_EQ(e->created, 1577934245);
  ASSERT_TRUE(doc->recycle_bin);
  EXPECT_EQ((*doc->recycle_bin)[15], 9);
}

TEST(KdbxPeer, KeyFileMadeByThePeer) {
  TempDir dir;
  // No password is set, so the input is empty, and the next command needs --no-password to open
  // the database by key file alone.
  run(dir, "keepassxc-cli db-create -q -t 100 --set-key-file k.key d.kdbx", "");
  run(dir, "keepassxc-cli add -q -k k.key --no-password -u u d.kdbx Solo", "");
  Credentials c;
  const std::string key = testutil::read_text(dir / "k.key");
  c.key_file = crypto::SecretBytes(key.begin(), key.end());
  MemorySink sink;
  auto doc = read_file(dir / "d.kdbx", c, sink);
  ASSERT_TRUE(doc) << doc.error().message;
  ASSERT_NE(find(doc->root, "Solo"), nullptr);
  // One changed bit in the key file must give another key, and so the same error as a wrong
  // password.
  c.key_file->back() ^= 1;
  auto bad = read_file(dir / "d.kdbx", c, sink);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, KdbxError::Kind::wrong_key);
}

}  // namespace
}  // namespace wf::app::kdbx

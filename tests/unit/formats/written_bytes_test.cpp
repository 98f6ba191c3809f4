// The bytes each stored format is written as: member order, number forms, null
// for an absent optional member, escaping and hex case. The expected texts were
// captured from the writers as they stood before the formats were written from
// the member tables; any difference would change what is on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fsio/temp_dir.hpp"
#include "wf/app/settings.hpp"
#include "wf/crypto/keys.hpp"
#include "wf/vault/backup.hpp"
#include "wf/vault/files.hpp"
#include "wf/vault/fsio.hpp"
#include "wf/vault/header.hpp"
#include "wf/vault/index.hpp"
#include "wf/vault/record.hpp"
#include "wf/vault/sealed.hpp"
#include "wf/vault/vault.hpp"

namespace wf::vault {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

// The result of parse_id is dereferenced without a check, so each literal handed in must be valid
// hex for an id.
Id id_of(std::string_view hex) {
  return *parse_id(hex);
}

// Copies the bytes out of the secret buffer into an ordinary string, so that EXPECT_EQ can compare
// them and print a difference.
std::string text_of(const crypto::SecretBytes& b) {
  return std::string(b.begin(), b.end());
}

// Strings a writer has to escape: quote, backslash, a control byte, non-ASCII.
constexpr std::string_view kAwkward = "a\"b\\c\x01 d/\xc3\xa9\xe2\x9c\x93";

// The values sit at the edges of what a writer must handle. One entry has its optional members set
// and one keeps the defaults, so a present value and an absent one are both pinned for the same
// member. A new stored member needs a value here and its text in kIndexText.
VaultIndex sample_index() {
  VaultIndex ix;
  // This is 2^64 - 1. Passing through a signed 64-bit value would print -1, and passing through a
  // double would round it to 18446744073709551616, so the digits prove that the number stays an
  // unsigned integer.
  ix.version = 18446744073709551615ull;
  ix.updated_at = -5;
  IndexEntry full;
  full.id = id_of("0123456789abcdef0123456789abcdef");
  full.item_type = "login";
  full.name = std::string(kAwkward);
  full.folder = id_of("ffeeddccbbaa99887766554433221100");
  full.tags = {"one", "two"};
  full.favorite = true;
  full.created_at = 1797330974704;
  full.updated_at = 1797330974705;
  // A present but negative time has to come out as -1, distinct from the null that the bare entry
  // gets for the same member.
  full.last_used_at = -1;
  full.url_host = "example.org";
  full.has_totp = true;
  full.attachment_count = 4294967295u;
  // Zero is a value here, not absence: the expected text has 0 for this entry and null for the
  // bare one.
  full.password_updated_at = 0;
  full.strength_bits = 65535;
  full.reuse_tag = "tag";
  full.user_name = "me@example.org";
  // This text occurs nowhere in kIndexText, so the comparison fails if the writer ever starts to
  // emit the member.
  full.name_lower = "not stored";
  // Only id and type are set. Most unset optionals are then written as null, but user_name is left
  // out of the text altogether, an exception that the expected string holds in place.
  IndexEntry bare;
  bare.id = id_of("00000000000000000000000000000001");
  bare.item_type = "note";
  ix.entries = {full, bare};
  ix.folders = {Folder{id_of("0000000000000000000000000000000a"), "Work", std::nullopt},
                Folder{id_of("0000000000000000000000000000000b"), "Sub",
                       id_of("0000000000000000000000000000000a")}};
  FileEntry file;
  file.id = id_of("000000000000000000000000000000f1");
  file.name = "scan.pdf";
  file.mime = "application/pdf";
  file.size = 123456789012;
  file.tags = {"x"};
  file.created_at = 1;
  file.updated_at = 2;
  file.attached_to = full.id;
  // The copy keeps the id, so two files with the same id are written; both must appear, in the
  // order given. Between them, folder and attached_to are each seen once as null and once as an
  // id, and sensitivity once as its default "unknown".
  FileEntry plain = file;
  plain.attached_to.reset();
  plain.folder = id_of("0000000000000000000000000000000a");
  plain.sensitivity = "sensitive";
  ix.files = {file, plain};
  return ix;
}

constexpr std::string_view kIndexText =
    R"({"version":18446744073709551615,"updated_at":-5,"entries":[{"id":"0123456789abcdef0123456789abcdef","item_type":"login","name":"a\"b\\c\u0001 d/)"
    "\xc3\xa9\xe2\x9c\x93"
    R"(","folder":"ffeeddccbbaa99887766554433221100","tags":["one","two"],"favorite":true,"created_at":1797330974704,"updated_at":1797330974705,"last_used_at":-1,"url_host":"example.org","has_totp":true,"attachment_count":4294967295,"password_updated_at":0,"strength_bits":65535,"reuse_tag":"tag","user_name":"me@example.org"},{"id":"00000000000000000000000000000001","item_type":"note","name":"","folder":null,"tags":[],"favorite":false,"created_at":0,"updated_at":0,"last_used_at":null,"url_host":null,"has_totp":false,"attachment_count":0,"password_updated_at":null,"strength_bits":null,"reuse_tag":null}],"folders":[{"id":"0000000000000000000000000000000a","name":"Work","parent":null},{"id":"0000000000000000000000000000000b","name":"Sub","parent":"0000000000000000000000000000000a"}],"files":[{"id":"000000000000000000000000000000f1","name":"scan.pdf","mime":"application/pdf","size":123456789012,"folder":null,"tags":["x"],"favorite":false,"created_at":1,"updated_at":2,"attached_to":"0123456789abcdef0123456789abcdef","sensitivity":"unknown"},{"id":"000000000000000000000000000000f1","name":"scan.pdf","mime":"application/pdf","size":123456789012,"folder":"0000000000000000000000000000000a","tags":["x"],"favorite":false,"created_at":1,"updated_at":2,"attached_to":null,"sensitivity":"sensitive"}]})";

// With full false only the id is set, which pins the form of an empty record; otherwise each list
// gets content and both notes and totp are present.
ItemSecret sample_record(bool full) {
  ItemSecret s;
  s.id = id_of("0123456789abcdef0123456789abcdef");
  if (!full) return s;
  // One field for each kind listed, in this order. Key and value are built from to_string(kind),
  // so FieldKind::url gives key "kurl" and value "v\nurl", and a changed kind name shows up in
  // three places of the text.
  for (auto kind : {FieldKind::text, FieldKind::secret, FieldKind::url, FieldKind::multiline}) {
    Field f;
    f.key = "k" + std::string(to_string(kind));
    f.label = std::string(kAwkward);
    f.kind = kind;
    f.value = crypto::SecretString("v\n" + std::string(to_string(kind)));
    s.fields.push_back(std::move(f));
  }
  s.notes = crypto::SecretString("notes \xf0\x9f\x94\x91");
  s.totp = crypto::SecretString("otpauth://totp/x?secret=ABC");
  s.history.push_back({crypto::SecretString("old"), -7});
  // An empty old value is still a history entry and is written as "", not dropped or turned into
  // null.
  s.history.push_back({crypto::SecretString(""), 1797330974704});
  s.attachments = {id_of("000000000000000000000000000000f1"),
                   id_of("000000000000000000000000000000f2")};
  return s;
}

// Empty lists are written as [] and empty notes as "", whereas the absent totp is null.
constexpr std::string_view kRecordBare =
    R"({"id":"0123456789abcdef0123456789abcdef","fields":[],"notes":"","totp":null,"history":[],"attachments":[]})";
constexpr std::string_view kRecordFull =
    R"({"id":"0123456789abcdef0123456789abcdef","fields":[{"key":"ktext","label":"a\"b\\c\u0001 d/)"
    "\xc3\xa9\xe2\x9c\x93"
    R"(","kind":"text","value":"v\ntext"},{"key":"ksecret","label":"a\"b\\c\u0001 d/)"
    "\xc3\xa9\xe2\x9c\x93"
    R"(","kind":"secret","value":"v\nsecret"},{"key":"kurl","label":"a\"b\\c\u0001 d/)"
    "\xc3\xa9\xe2\x9c\x93"
    R"(","kind":"url","value":"v\nurl"},{"key":"kmultiline","label":"a\"b\\c\u0001 d/)"
    "\xc3\xa9\xe2\x9c\x93"
    R"(","kind":"multiline","value":"v\nmultiline"}],"notes":"notes )"
    "\xf0\x9f\x94\x91"
    R"(","totp":"otpauth://totp/x?secret=ABC","history":[{"value":"old","replaced_at":-7},{"value":"","replaced_at":1797330974704}],"attachments":["000000000000000000000000000000f1","000000000000000000000000000000f2"]})";

// The hex members are deliberately given in upper or mixed case. The writer lowers them, so "Bb"
// becomes "bb" and "Ef" becomes "ef", while the format name "WF1" keeps its capitals.
VaultHeader sample_header(bool bio) {
  VaultHeader h;
  h.format = "WF1";
  h.vault_id = "1D92941C0C8A1D481309E997DE0AF238";
  h.created_at = 1797330974081;
  h.cipher_suite = 1;
  h.kdf = {"argon2id", 19, 65536, 2, 1, "C236ab1c9f51cb92cbcdf1d9ff183e45"};
  h.wrapped_mvk = {"AA", "Bb"};
  // Without this assignment the member stays absent and is written as null; it is not omitted from
  // the header.
  if (bio) h.bio_wrapped_mvk = WrappedKeyHex{"cC", "DD"};
  h.kdf_check = "Ef";
  return h;
}

// The indented header, with `bio` as the value of bio_wrapped_mvk.
std::string header_text(std::string_view bio) {
  // The value is inserted verbatim, so a nested object must bring its own indentation, with inner
  // lines at four spaces and the closing brace at two. The text ends at the last brace, without a
  // newline.
  return std::string(R"({
  "format": "WF1",
  "vault_id": "1d92941c0c8a1d481309e997de0af238",
  "created_at": 1797330974081,
  "cipher_suite": 1,
  "kdf": {
    "algorithm": "argon2id",
    "version": 19,
    "m_cost_kib": 65536,
    "t_cost": 2,
    "p_cost": 1,
    "salt": "c236ab1c9f51cb92cbcdf1d9ff183e45"
  },
  "wrapped_mvk": {
    "nonce": "aa",
    "ciphertext": "bb"
  },
  "bio_wrapped_mvk": )") +
         std::string(bio) + R"(,
  "kdf_check": "ef"
})";
}

FileKeyRecord sample_key_record() {
  FileKeyRecord r;
  r.file_id = id_of("000000000000000000000000000000f1");
  // The cast keeps the low eight bits, so the pattern wraps: index 27 gives 243 (f3), 28 gives 252
  // (fc) and 29 gives 261 - 256 = 5 (05). That last byte also shows that a leading zero is kept in
  // the hex.
  for (std::size_t i = 0; i < r.fck.size(); ++i) r.fck.data()[i] = static_cast<std::uint8_t>(i * 9);
  r.name = std::string(kAwkward);
  r.mime = "text/plain";
  r.size = 18446744073709551615ull;
  // Far too short for a real digest, which shows that the writer copies this string as it is and
  // does not check it.
  r.sha256 = "abc";
  r.chunk_shift = 255;
  r.created_at = -3;
  r.updated_at = 1797330974704;
  return r;
}

constexpr std::string_view kKeyRecordText =
    R"({"file_id":"000000000000000000000000000000f1","fck":"0009121b242d363f48515a636c757e879099a2abb4bdc6cfd8e1eaf3fc050e17","name":"a\"b\\c\u0001 d/)"
    "\xc3\xa9\xe2\x9c\x93"
    R"(","mime":"text/plain","size":18446744073709551615,"sha256":"abc","chunk_shift":255,"created_at":-3,"updated_at":1797330974704})";

TEST(WrittenBytes, EachFormatIsWrittenAsBefore) {
  const std::string no_bio = header_text("null");
  const std::string bio = header_text(R"({
    "nonce": "cc",
    "ciphertext": "dd"
  })");
  // The expected column only views its text, so no_bio and bio are named variables that outlive
  // the table; a temporary in their place would leave a dangling view. The written column owns its
  // strings.
  const struct {
    const char* what;
    std::string written;
    std::string_view expected;
  } cases[] = {
      {"index", text_of(serialize_index(sample_index())), kIndexText},
      {"bare record", text_of(serialize_item_secret(sample_record(false))), kRecordBare},
      {"full record", text_of(serialize_item_secret(sample_record(true))), kRecordFull},
      {"header", serialize_header(sample_header(false)), no_bio},
      {"header with quick unlock", serialize_header(sample_header(true)), bio},
      {"file key record", text_of(serialize_key_record(sample_key_record())), kKeyRecordText},
  };
  // EXPECT rather than ASSERT lets the remaining formats be compared after one differs, and the
  // label tells which one it was.
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.what;
}

TEST(WrittenBytes, SettingsAsBefore) {
  app::Settings s;
  s.auto_lock_secs = 900;
  s.lock_on_blur = true;
  // Inserted as b, then a, yet expected as a, then b: the keys are written in sorted order,
  // whatever the order of insertion. The backup log below is filled in reverse for the same
  // reason.
  s.seen_index_version = {{"b", 7}, {"a", 18446744073709551615ull}};
  // The two logs each lack the member that the other has, so both members are seen as a number and
  // as null.
  s.backup_log["v1"] = app::BackupLog{1797330974704, std::nullopt};
  s.backup_log["v0"] = app::BackupLog{std::nullopt, -2};
  EXPECT_EQ(json::to_pretty_string(app::to_json(s)), R"({
  "autoLockSecs": 900,
  "lockOnBlur": true,
  "clipboardClearSecs": 20,
  "keepPasswordHistory": true,
  "breachCheckEnabled": false,
  "seenIndexVersion": {
    "a": 18446744073709551615,
    "b": 7
  },
  "updateCheckEnabled": false,
  "biometricEnrolled": false,
  "backupLog": {
    "v0": {
      "lastBackupAt": null,
      "snoozedUntil": -2
    },
    "v1": {
      "lastBackupAt": 1797330974704,
      "snoozedUntil": null
    }
  },
  "quickUnlockDays": 14,
  "lastPasswordUnlockAt": null,
  "sshAgentKeys": {}
})");
  // Default settings pin the default values themselves as well as the layout; empty maps are
  // written as {} on one line.
  EXPECT_EQ(json::to_pretty_string(app::to_json(app::Settings{})), R"({
  "autoLockSecs": 300,
  "lockOnBlur": false,
  "clipboardClearSecs": 20,
  "keepPasswordHistory": true,
  "breachCheckEnabled": false,
  "seenIndexVersion": {},
  "updateCheckEnabled": false,
  "biometricEnrolled": false,
  "backupLog": {},
  "quickUnlockDays": 14,
  "lastPasswordUnlockAt": null,
  "sshAgentKeys": {}
})");
}

// Reads four bytes, least significant first, by starting at the highest position: 2c 01 00 00
// gives 0x12c, which is 300. The cast to unsigned char matters where char is signed, since a byte
// of 0x80 or more would otherwise extend its sign over the upper bits. The caller must ensure that
// at + 3 lies inside the string.
std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The archive's embedded header and its sealed manifest, opened.
TEST(WrittenBytes, BackupHeaderAndManifestAsBefore) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "v";
  ASSERT_TRUE(ensure_layout(dir));
  // The contents are arbitrary text, as the manifest records only length and SHA-256 of each file;
  // these 11 bytes give "len":11.
  ASSERT_TRUE(atomic_replace(dir / "index.wfi", std::string_view("index bytes")));
  ASSERT_TRUE(atomic_replace(dir / "records" / "0123456789abcdef0123456789abcdef.wfr",
                             std::string_view("record")));
  ASSERT_TRUE(
      atomic_replace(dir / "blobs" / "000000000000000000000000000000f1.wfb", std::string_view("")));
  ASSERT_TRUE(atomic_replace(dir / "blobkeys" / "000000000000000000000000000000f1.wfk",
                             std::string_view("key")));
  crypto::Key key;
  for (std::size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<std::uint8_t>(i);
  const fs::path dest = tmp.path() / "out.wfbak";
  VaultHeader header = sample_header(false);
  // The counts 3 and 1 are passed in and written as given: the manifest says three items although
  // only one record file exists in the directory.
  ASSERT_TRUE(write_backup(dir, header, key, 3, 1, dest, -9));

  auto bytes = read_whole_file(dest);
  ASSERT_TRUE(bytes);
  const std::string archive(bytes->begin(), bytes->end());
  // The explicit length is needed because the literal holds two zero bytes; without it the string
  // would end after six characters.
  ASSERT_EQ(archive.substr(0, 8), std::string("WFBAK1\0\0", 8));
  const std::uint32_t h = le32(archive, 8);
  EXPECT_EQ(archive.substr(12, h), header_text("null"));
  // The header starts at 12, after eight magic bytes and its own length. The 32 bytes behind it
  // are stepped over, then come the manifest's length and the sealed manifest. For a header of 500
  // bytes the length is at 544 and the manifest starts at 548.
  const std::size_t m_at = 12 + h + 32;
  const std::uint32_t m = le32(archive, m_at);
  const std::string sealed = archive.substr(m_at + 4, m);
  auto plain = open_sealed(SealedKind::manifest, key,
                           std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), m));
  ASSERT_TRUE(plain);
  // The vault id keeps the capitals of the header struct here, although the embedded header writes
  // the same id in lower case. The empty blob still gets an entry, with length 0 and the SHA-256
  // of no input.
  EXPECT_EQ(
      text_of(*plain),
      R"({"format":"WFBAK1","created_at":-9,"vault_id":"1D92941C0C8A1D481309E997DE0AF238","item_count":3,"file_count":1,"entries":[{"kind":"index","id":"","len":11,"sha256":"bb4397cf9e25a305021241ff265cb875413c4d2c71f19cba775cf835c719cac5"},{"kind":"record","id":"0123456789abcdef0123456789abcdef","len":6,"sha256":"70ce871f8a3d3fb449bc3c3ace6547cef02dfc74ffe48d912532a724bfdbe5b9"},{"kind":"blob","id":"000000000000000000000000000000f1","len":0,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},{"kind":"blob_key","id":"000000000000000000000000000000f1","len":3,"sha256":"2c70e12b7a0646f92279f427c7b38e7334d8e5389cff167a1dc30e73f826b683"}]})");
}

std::string file_text(const fs::path& p) {
  auto bytes = read_whole_file(p);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// A failed read and a failed open both come back as an empty string, so the caller learns of them
// only from what it does with the text.
std::string opened_text(SealedKind kind, const crypto::Key& key, const fs::path& p) {
  auto bytes = read_whole_file(p);
  if (!bytes) return {};
  auto plain = open_sealed(kind, key, *bytes);
  return plain ? text_of(*plain) : std::string();
}

// The committed vault of an earlier version: its header, index and records
// read and written again give the very text that is stored.
TEST(WrittenBytes, FixtureVaultReadsAndWritesBackTheSameText) {
  const fs::path dir = fs::path(WF_SOURCE_DIR) / "tests" / "fixtures" / "vault-v1";
  const std::string stored_header = file_text(dir / "vault.json");
  auto header = parse_header(stored_header);
  ASSERT_TRUE(header);
  EXPECT_EQ(serialize_header(*header), stored_header);

  const std::string_view password = "fixture vault password 1";
  // The steps depend on each other: the password unwraps the master key from the parsed header,
  // and header and master key together yield the key set, whose index and record keys open the
  // files below.
  auto mvk = unwrap_attempt(
      *header, std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
  ASSERT_TRUE(mvk);
  auto keys = header_key_set(*header, *mvk);
  ASSERT_TRUE(keys);

  const std::string index_text = opened_text(SealedKind::index, keys->index(), dir / "index.wfi");
  auto index = parse_index(index_text);
  ASSERT_TRUE(index);
  EXPECT_EQ(text_of(serialize_index(*index)), index_text);

  auto ids = list_stored_ids(dir, "records", "wfr");
  ASSERT_TRUE(ids);
  // Without this check a directory listing that came back empty or short would let the loop pass
  // while comparing few records or none.
  ASSERT_EQ(ids->size(), index->entries.size());
  for (const Id& id : *ids) {
    const std::string text = opened_text(SealedKind::record, keys->record(), record_path(dir, id));
    auto record = parse_item_secret(text);
    ASSERT_TRUE(record) << id.hex();
    EXPECT_EQ(text_of(serialize_item_secret(*record)), text) << id.hex();
  }
}

}  // namespace
}  // namespace wf::vault

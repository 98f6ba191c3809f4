/*
 * Checks how an item's secrets become JSON, how that JSON is sealed into one file per item, and
 * how the vault directory is laid out and listed. The codec tests compare against one hand-written
 * text, kFixtureJson, which must match fixture() member for member. The file tests run
 * write_record and read_record_file in a temporary vault, and forge files with seal and
 * atomic_replace where write_record could not produce the wanted content. The error kinds matter:
 * a bad envelope is corrupted, bad JSON is codec, and a file system failure is storage.
 */
#include "wf/vault/record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fsio/temp_dir.hpp"
#include "wf/vault/fsio.hpp"
#include "wf/vault/sealed.hpp"

namespace wf::vault {
namespace {

namespace fs = std::filesystem;
using K = VaultError::Kind;
using testutil::TempDir;
using testutil::write_text;

constexpr std::string_view kIdHex = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kFileIdHex = "ffeeddccbbaa99887766554433221100";

// The parse result is dereferenced without a check, so pass only 32 valid hex digits.
Id id_of(std::string_view hex) {
  return *parse_id(hex);
}

// Two different seeds differ in every byte of the key, since both are XORed with the same index;
// 0x5a gives 5a, 5b, 58 and so on.
crypto::Key test_key(std::uint8_t seed) {
  crypto::Key k;
  for (std::size_t i = 0; i < k.size(); ++i) k.data()[i] = static_cast<std::uint8_t>(seed ^ i);
  return k;
}

Field make_field(std::string key, std::string label, FieldKind kind, std::string_view value) {
  Field f;
  f.key = std::move(key);
  f.label = std::move(label);
  f.kind = kind;
  f.value = crypto::SecretString(value);
  return f;
}

// The values make the writer escape a quote, a backslash and a newline, and print a negative
// number. A change here needs the same change in kFixtureJson.
ItemSecret fixture() {
  ItemSecret s;
  s.id = id_of(kIdHex);
  s.fields.push_back(make_field("username", "Username", FieldKind::text, "ada"));
  s.fields.push_back(make_field("password", "Password", FieldKind::secret, "p\"w\\1"));
  s.fields.push_back(make_field("url", "Website", FieldKind::url, "https://example.org"));
  s.fields.push_back(make_field("address", "Address", FieldKind::multiline, "a\nb"));
  s.notes = crypto::SecretString("line1\nline2");
  s.totp = crypto::SecretString("otpauth://totp/X?secret=JBFHX9CSUMMI2IFV");
  s.history.push_back({crypto::SecretString("old1"), 1700000000000});
  s.history.push_back({crypto::SecretString("old2"), -1});
  s.attachments.push_back(id_of(kFileIdHex));
  return s;
}

// Raw string literals keep the JSON escapes as they stand in the file: \n here is a backslash and
// an n, whereas fixture() holds a real newline.
const std::string kFixtureJson =
    R"({"id":"0123456789abcdef0123456789abcdef","fields":[)"
    R"({"key":"username","label":"Username","kind":"text","value":"ada"},)"
    R"({"key":"password","label":"Password","kind":"secret","value":"p\"w\\1"},)"
    R"({"key":"url","label":"Website","kind":"url","value":"https://example.org"},)"
    R"({"key":"address","label":"Address","kind":"multiline","value":"a\nb"}],)"
    R"("notes":"line1\nline2","totp":"otpauth://totp/X?secret=JBSWY3DPEHPK3PXP",)"
    R"("history":[{"value":"old1","replaced_at":1700000000000},{"value":"old2","replaced_at":-1}],)"
    R"("attachments":["ffeeddccbbaa99887766554433221100"]})";

std::string text_of(const crypto::SecretBytes& b) {
  return std::string(b.begin(), b.end());
}
std::string json_of(const ItemSecret& s) {
  return text_of(serialize_item_secret(s));
}

TEST(FormatsRecord, FieldKindNames) {
  for (FieldKind k : {FieldKind::text, FieldKind::secret, FieldKind::url, FieldKind::multiline}) {
    EXPECT_EQ(parse_field_kind(to_string(k)), k);
  }
  // Matching is exact: a capital letter or a trailing space is enough to refuse a name.
  for (std::string_view bad : {"", "Text", "password", "secret ", "totp"}) {
    EXPECT_FALSE(parse_field_kind(bad)) << bad;
  }
}

TEST(FormatsRecord, SerializesCompactlyInMemberOrder) {
  EXPECT_EQ(json_of(fixture()), kFixtureJson);

  // Members without a value are still written: notes as an empty string, totp as null and the
  // lists as empty arrays.
  ItemSecret empty;
  empty.id = id_of(kIdHex);
  EXPECT_EQ(json_of(empty),
            R"({"id":"0123456789abcdef0123456789abcdef","fields":[],"notes":"","totp":null,)"
            R"("history":[],"attachments":[]})");
}

TEST(FormatsRecord, ParsesWhatItWrites) {
  auto s = parse_item_secret(kFixtureJson);
  ASSERT_TRUE(s);
  EXPECT_EQ(json_of(*s), kFixtureJson);
  // Equal text alone could hide a reader and writer that share a mistake, so single members are
  // checked as well.
  ASSERT_EQ(s->fields.size(), 4u);
  EXPECT_EQ(s->fields[1].kind, FieldKind::secret);
  EXPECT_EQ(s->fields[1].value.view(), "p\"w\\1");
  ASSERT_TRUE(s->totp);
  EXPECT_EQ(s->history[1].replaced_at, -1);

  // Text that needs escaping, non-ASCII text and an embedded NUL survive the round trip.
  ItemSecret odd = fixture();
  // The explicit length of 14 keeps the NUL and the z after it; a view built from the bare literal
  // would stop at the NUL, after 12 bytes.
  odd.fields[0].value =
      crypto::SecretString(std::string_view("\x01\t\"\\/ \xc3\xa9\xf0\x9f\x94\x91\0z", 14));
  odd.notes = crypto::SecretString("</script>\u2028");
  auto back = parse_item_secret(json_of(odd));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->fields[0].value.str(), odd.fields[0].value.str());
  EXPECT_EQ(back->notes.str(), odd.notes.str());
}

TEST(FormatsRecord, MissingOptionalMembersTakeDefaults) {
  // Only id and fields are required. The upper-case id parses to the same Id as the lower-case
  // constant.
  auto s = parse_item_secret(R"({"fields":[],"id":"0123456789ABCDEF0123456789ABCDEF"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, id_of(kIdHex));
  EXPECT_TRUE(s->fields.empty());
  EXPECT_TRUE(s->notes.empty());
  EXPECT_FALSE(s->totp);
  EXPECT_TRUE(s->history.empty());
  EXPECT_TRUE(s->attachments.empty());

  // A null totp means the same as a missing one. Notes has no such form: MalformedRecordsAreCodec
  // expects a null there to be refused.
  auto null_totp =
      parse_item_secret(R"({"id":"0123456789abcdef0123456789abcdef","fields":[],"totp":null})");
  ASSERT_TRUE(null_totp);
  EXPECT_FALSE(null_totp->totp);
}

TEST(FormatsRecord, AnyMemberOrderAndUnknownMembersAreDroppedOnRewrite) {
  // Unknown members sit at three levels: the root, a history entry and a field. Rewriting gives
  // the exact fixture text, so they are dropped, the member order is restored and the attachment
  // id turns to lower case.
  const std::string text =
      R"( {"attachments":["FFEEDDCCBBAA99887766554433221100"],"future":{"x":[1,2]},)"
      R"("history":[{"replaced_at":1700000000000,"value":"old1","why":"rotated"},)"
      R"({"value":"old2","replaced_at":-1}],)"
      R"("totp":"otpauth://totp/X?secret=JBSWY3DPEHPK3PXP","notes":"line1\nline2",)"
      R"("fields":[{"value":"ada","kind":"text","label":"Username","key":"username","hint":1},)"
      R"({"key":"password","label":"Password","kind":"secret","value":"p\"w\\1"},)"
      R"({"key":"url","label":"Website","kind":"url","value":"https://example.org"},)"
      R"({"key":"address","label":"Address","kind":"multiline","value":"a\nb"}],)"
      R"("id":"0123456789abcdef0123456789abcdef"} )";
  auto s = parse_item_secret(text);
  ASSERT_TRUE(s);
  EXPECT_EQ(json_of(*s), kFixtureJson);
}

TEST(FormatsRecord, MalformedRecordsAreCodec) {
  const std::string id = R"("id":"0123456789abcdef0123456789abcdef")";
  const std::string field = R"({"key":"k","label":"L","kind":"text","value":"v"})";
  auto with_fields = [&](const std::string& fields) {
    return "{" + id + R"(,"fields":[)" + fields + "]}";
  };
  // Appends to a record that already has a valid id and an empty fields list, so a failure comes
  // from the added text.
  auto with = [&](const std::string& extra) { return "{" + id + R"(,"fields":[],)" + extra + "}"; };
  // The replaced_at of 9223372036854775808 is one above the highest signed 64-bit value and must
  // be refused, not wrapped to a negative time. A repeated member is an error even when both
  // values are equal, as the doubled id and key show.
  const std::string cases[] = {
      // required members and the root
      R"({"fields":[]})",
      "{" + id + "}",
      "[]",
      "null",
      "",
      // identifiers
      R"({"id":"0123456789abcdef0123456789abcde","fields":[]})",
      R"({"id":"0123456789abcdef0123456789abcdeg","fields":[]})",
      R"({"id":12,"fields":[]})",
      with(R"("attachments":["not-an-id"])"),
      with(R"("attachments":[7])"),
      with(R"("attachments":"ffeeddccbbaa99887766554433221100")"),
      // fields
      R"({"id":"0123456789abcdef0123456789abcdef","fields":{}})",
      with_fields(R"({"label":"L","kind":"text","value":"v"})"),
      with_fields(R"({"key":"k","kind":"text","value":"v"})"),
      with_fields(R"({"key":"k","label":"L","value":"v"})"),
      with_fields(R"({"key":"k","label":"L","kind":"text"})"),
      with_fields(R"({"key":"k","label":"L","kind":"password","value":"v"})"),
      with_fields(R"({"key":"k","label":"L","kind":"Text","value":"v"})"),
      with_fields(R"({"key":"k","label":"L","kind":"text","value":5})"),
      with_fields(R"({"key":null,"label":"L","kind":"text","value":"v"})"),
      with_fields(field + R"(,"k")"),
      with_fields(R"({"key":"k","key":"k","label":"L","kind":"text","value":"v"})"),
      // other members
      with(R"("notes":null)"),
      with(R"("notes":["a"])"),
      with(R"("totp":5)"),
      with(R"("history":{})"),
      with(R"("history":[{"value":"old"}])"),
      with(R"("history":[{"replaced_at":1}])"),
      with(R"("history":[{"value":"old","replaced_at":1.5}])"),
      with(R"("history":[{"value":"old","replaced_at":"1"}])"),
      with(R"("history":[{"value":"old","replaced_at":9223372036854775808}])"),
      with(R"("history":[{"value":1,"replaced_at":1}])"),
      // duplicates and trailing bytes
      "{" + id + "," + id + R"(,"fields":[]})",
      with(R"("notes":"a","notes":"b")"),
      "{" + id + R"(,"fields":[]} x)",
      "{" + id + R"(,"fields":[]}{})",
  };
  for (const auto& text : cases) {
    auto s = parse_item_secret(text);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error(), K::codec) << text;
  }
  // Shows that the shared pieces parse by themselves, so the field cases above fail through their
  // own changes and not through the wrapping.
  ASSERT_TRUE(parse_item_secret(with_fields(field)));
}

TEST(FormatsRecord, FieldLookupFindsTheFirstMatch) {
  ItemSecret s = fixture();
  s.fields.push_back(make_field("username", "Again", FieldKind::text, "second"));
  ASSERT_NE(s.field("username"), nullptr);
  EXPECT_EQ(s.field("username")->value.view(), "ada");
  EXPECT_EQ(s.field("nope"), nullptr);
  // The pointer leads to the stored field, not a copy, so an assignment through it shows up in a
  // later lookup, here on a const item.
  s.field("url")->value = crypto::SecretString("changed");
  EXPECT_EQ(std::as_const(s).field("url")->value.view(), "changed");
}

// Gives each test its own TempDir with a vault laid out by ensure_layout. The order of the members
// matters: dir is built from tmp, and members are initialised in the order they are declared.
class FormatsRecordFiles : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path dir = tmp / "vault";
  crypto::Key key = test_key(0x5a);

  void SetUp() override { ASSERT_TRUE(ensure_layout(dir)); }
};

TEST_F(FormatsRecordFiles, WriteThenRead) {
  EXPECT_EQ(record_path(dir, id_of(kIdHex)), dir / "records" / (std::string(kIdHex) + ".wfr"));
  ASSERT_TRUE(write_record(dir, key, fixture()));
  const fs::path file = record_path(dir, id_of(kIdHex));
  // A 32-byte header, the padded JSON and a 16-byte tag. The JSON is between 512 and 1023 bytes
  // long, so it pads to 1024 and the file takes 1072 bytes.
  EXPECT_EQ(fs::file_size(file), 32 + padded_length(kFixtureJson.size()) + 16);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto s = read_record_file(dir, key, id_of(kIdHex));
  ASSERT_TRUE(s);
  EXPECT_EQ(json_of(*s), kFixtureJson);

  // The file is a record envelope whose plaintext is exactly the serialized JSON.
  const std::string raw = testutil::read_text(file);
  auto plain =
      open_sealed(SealedKind::record, key,
                  std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(text_of(*plain), kFixtureJson);
}

TEST_F(FormatsRecordFiles, UnknownMemberIsGoneAfterTheNextWrite) {
  const std::string stored =
      R"({"id":"0123456789abcdef0123456789abcdef","fields":[],"legacy":true})";
  // The record is sealed by hand because write_record serializes an ItemSecret, which does not
  // carry unknown members.
  auto sealed =
      seal(SealedKind::record, key,
           std::span(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()));
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(atomic_replace(record_path(dir, id_of(kIdHex)), *sealed));
  auto s = read_record_file(dir, key, id_of(kIdHex));
  ASSERT_TRUE(s);
  ASSERT_TRUE(write_record(dir, key, *s));
  const std::string raw = testutil::read_text(record_path(dir, id_of(kIdHex)));
  auto plain =
      open_sealed(SealedKind::record, key,
                  std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(text_of(*plain).find("legacy"), std::string::npos);
}

TEST_F(FormatsRecordFiles, ReadFailures) {
  const Id id = id_of(kIdHex);
  auto missing = read_record_file(dir, key, id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), K::not_found);

  // A directory in the file's place exists but cannot be read, which must be told apart from a
  // missing record. It is removed again so that write_record can put a real file there.
  fs::create_directory(record_path(dir, id));
  auto unreadable = read_record_file(dir, key, id);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), K::storage);
  fs::remove(record_path(dir, id));

  ASSERT_TRUE(write_record(dir, key, fixture()));
  // The file is intact, but the tag does not verify under another key, and that is reported like
  // damage.
  auto wrong_key = read_record_file(dir, test_key(1), id);
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(), K::corrupted);

  // This envelope opens correctly; only the JSON inside lacks the required fields member, so the
  // error comes from the decoder and not from the envelope.
  const std::string bad_json = R"({"id":"0123456789abcdef0123456789abcdef"})";
  auto sealed =
      seal(SealedKind::record, key,
           std::span(reinterpret_cast<const std::uint8_t*>(bad_json.data()), bad_json.size()));
  ASSERT_TRUE(atomic_replace(record_path(dir, id), *sealed));
  auto undecodable = read_record_file(dir, key, id);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error(), K::codec);

  // An index envelope in the record's place.
  auto as_index = seal(
      SealedKind::index, key,
      std::span(reinterpret_cast<const std::uint8_t*>(kFixtureJson.data()), kFixtureJson.size()));
  ASSERT_TRUE(atomic_replace(record_path(dir, id), *as_index));
  // The key and the JSON are right here, so the refusal rests on the envelope's kind alone.
  auto wrong_kind = read_record_file(dir, key, id);
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error(), K::corrupted);
}

TEST_F(FormatsRecordFiles, ARecordUnderAnotherItemsNameIsCorrupted) {
  // Copied over another item's file, a record must not answer for that item.
  ItemSecret s = fixture();
  ASSERT_TRUE(write_record(dir, key, s));
  // The envelope still opens, because the key is the same and the tag covers the header but not
  // the file name. Only the id inside the JSON gives the mismatch away.
  fs::copy_file(record_path(dir, s.id), record_path(dir, id_of(kFileIdHex)));
  auto r = read_record_file(dir, key, id_of(kFileIdHex));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), K::corrupted);
  EXPECT_TRUE(read_record_file(dir, key, s.id));
}

TEST_F(FormatsRecordFiles, WriteRefusesTextThatCouldNotBeReadBack) {
  ASSERT_TRUE(write_record(dir, key, fixture()));
  const std::string before = testutil::read_text(record_path(dir, id_of(kIdHex)));
  // None of these is valid UTF-8: a byte that never occurs in it, an overlong slash, the surrogate
  // U+D800 and a three-byte sequence cut after two bytes. They go into a history value, so the
  // check has to reach beyond fields and notes.
  for (std::string_view bad : {std::string_view("\xff"), std::string_view("\xc0\xaf"),
                               std::string_view("\xed\xa0\x80"), std::string_view("abc\xe2\x82")}) {
    ItemSecret s = fixture();
    s.history[0].value = crypto::SecretString(bad);
    auto r = write_record(dir, key, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), K::codec);
  }
  // The refused writes must leave the earlier record byte for byte as it was, so the text has to
  // be checked before the file is replaced.
  EXPECT_EQ(testutil::read_text(record_path(dir, id_of(kIdHex))), before);
}

TEST_F(FormatsRecordFiles, RemoveRecord) {
  ASSERT_TRUE(write_record(dir, key, fixture()));
  ASSERT_TRUE(remove_record(dir, id_of(kIdHex)));
  EXPECT_FALSE(fs::exists(record_path(dir, id_of(kIdHex))));
  EXPECT_TRUE(remove_record(dir, id_of(kIdHex)));  // already gone
  EXPECT_TRUE(testutil::entries(dir / "records").empty());
}

TEST(FormatsLayout, EnsureLayoutMakesPrivateDirectories) {
  TempDir tmp;
  const fs::path dir = tmp / "a" / "b" / "vault";
  // The records directory exists beforehand with permissions open to everyone, so ensure_layout
  // has to tighten an existing directory as well as create the missing ones.
  fs::create_directories(dir / "records");
  fs::permissions(dir / "records", fs::perms::all);
  ASSERT_TRUE(ensure_layout(dir));
  ASSERT_TRUE(ensure_layout(dir));  // again on an existing layout
  for (const fs::path& p : {dir, dir / "records", dir / "blobs", dir / "blobkeys"}) {
    EXPECT_TRUE(fs::is_directory(p)) << p;
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all) << p;
  }
}

TEST(FormatsLayout, EnsureLayoutStopsAtTheFirstFailure) {
  TempDir tmp;
  const fs::path dir = tmp / "vault";
  fs::create_directory(dir);
  write_text(dir / "blobs", "in the way");
  auto r = ensure_layout(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), K::storage);
  // The directories are made in the order records, blobs, blobkeys. With a file at blobs, the
  // first one stays and the last is not made.
  EXPECT_TRUE(fs::is_directory(dir / "records"));
  EXPECT_FALSE(fs::exists(dir / "blobkeys"));

  write_text(tmp / "file", "x");
  auto under_file = ensure_layout(tmp / "file");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), K::storage);
}

TEST(FormatsLayout, ListStoredIds) {
  TempDir tmp;
  const fs::path dir = tmp / "vault";
  const fs::path records = dir / "records";
  fs::create_directories(records);
  const std::string low = "ffeeddccbbaa99887766554433221100";
  const std::string up = "00112233445566778899AABBCCDDEEFF";
  const std::string mid = "80000000000000000000000000000000";
  // Only the first two names are a whole identifier followed by exactly .wfr. The others include a
  // stem that is no identifier, a temporary file, another extension, one in capitals and one that
  // is too long.
  for (const std::string& name :
       {low + ".wfr", up + ".wfr", std::string("notes.txt"), std::string("x.wfr"),
        mid + ".wfr.1234-0.tmp", mid + ".wfk", mid + ".WFR", mid + ".wfrx", std::string(".wfr"),
        mid + ".", mid}) {
    write_text(records / name, "x");
  }
  auto ids = list_stored_ids(dir, "records", "wfr");
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 2u);
  // The list is ordered by identifier bytes: low was written first but comes last.
  EXPECT_EQ((*ids)[0].hex(), "00112233445566778899aabbccddeeff");
  EXPECT_EQ((*ids)[1].hex(), low);

  // Two spellings of one identifier list it once.
  write_text(records / "FFEEDDCCBBAA99887766554433221100.wfr", "x");
  EXPECT_EQ(list_stored_ids(dir, "records", "wfr")->size(), 2u);

  auto keys = list_stored_ids(dir, "records", "wfk");
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].hex(), mid);
}

TEST(FormatsLayout, ListStoredIdsWithoutADirectoryIsEmpty) {
  TempDir tmp;
  // A missing directory, a plain file in its place and a missing vault give an empty list and not
  // an error, so callers need no check beforehand.
  auto none = list_stored_ids(tmp.path(), "blobs", "wfb");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  write_text(tmp / "blobs", "not a directory");
  auto file = list_stored_ids(tmp.path(), "blobs", "wfb");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->empty());
  auto no_vault = list_stored_ids(tmp / "missing", "blobs", "wfb");
  ASSERT_TRUE(no_vault);
  EXPECT_TRUE(no_vault->empty());
}

TEST(FormatsLayout, ListStoredIdsReportsAnUnlistableDirectory) {
  // Root can list a directory whatever its permission bits say, so the failure could not be
  // provoked.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir tmp;
  fs::create_directory(tmp / "blobkeys");
  fs::permissions(tmp / "blobkeys", fs::perms::owner_write);
  auto r = list_stored_ids(tmp.path(), "blobkeys", "wfk");
  // Restored before the assertions, because a failing ASSERT leaves the test at once and would
  // skip this line.
  fs::permissions(tmp / "blobkeys", fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), K::storage);
}

}  // namespace
}  // namespace wf::vault

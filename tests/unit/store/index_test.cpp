// The index file: exact compact form, independent decryption, reading rules.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "fsio/temp_dir.hpp"
#include "store/store_util.hpp"
#include "wf/crypto/rng.hpp"
#include "wf/vault/index.hpp"
#include "wf/vault/sealed.hpp"

namespace wf::vault {
namespace {

using testing::hex_of;
using testing::id_of;
using K = VaultError::Kind;

// One entry with nearly all its members set, one with the bare minimum, a nested folder and an
// attached file. fixture_json spells out the same content by hand, so a change here needs the
// matching change there.
VaultIndex fixture_index() {
  VaultIndex ix;
  ix.version = 7;
  ix.updated_at = 1700000000123;

  IndexEntry full;
  // id_of and hex_of with the same byte stand for the same identifier, one as a value and one as
  // its text.
  full.id = id_of(0x11);
  full.item_type = "login";
  // The literal is split because a hex escape takes in all the hex digits that follow it: without
  // the break, the c of "code" would be read as part of \xAF.
  full.name =
      "\xC3\x9Cn\xC3\xAF"
      "code Bank";  // "Ünïcode Bank"
  full.folder = id_of(0xf1);
  // The second tag holds a quote and a backslash, so the writer's escaping is covered as well.
  full.tags = {"work", "a\"b\\c"};
  full.favorite = true;
  full.created_at = 1700000000000;
  full.updated_at = 1700000000500;
  full.last_used_at = 1700000001000;
  full.url_host = "bank.example";
  full.has_totp = true;
  full.attachment_count = 2;
  full.password_updated_at = 1700000000400;
  full.strength_bits = 72;
  full.reuse_tag = "00112233445566778899aabbccddeeff";
  ix.entries.push_back(full);

  // The members not set here show how defaults are written: null for the empty optionals, [] for
  // tags, false for the flags and 0 for the attachment count.
  IndexEntry bare;
  bare.id = id_of(0x22);
  bare.item_type = "secure_note";
  bare.name = "Plain";
  bare.created_at = 1;
  bare.updated_at = 2;
  ix.entries.push_back(bare);

  ix.folders.push_back(Folder{id_of(0xf1), "Work", std::nullopt});
  // The parent refers to the folder pushed just before, giving one level of nesting.
  ix.folders.push_back(Folder{id_of(0xf2), "Sub", id_of(0xf1)});

  FileEntry file;
  file.id = id_of(0x33);
  file.name = "key.pem";
  file.mime = "application/x-pem-file";
  // The largest 64-bit value, 18446744073709551615. It would not survive a detour through a
  // double, which holds 53 significant bits, so it shows that the number is written and read as an
  // integer.
  file.size = std::numeric_limits<std::uint64_t>::max();
  file.created_at = 3;
  file.updated_at = 4;
  file.attached_to = id_of(0x11);
  file.sensitivity = "private_key";
  ix.files.push_back(file);
  return ix;
}

// The exact bytes expected, with no spaces and a fixed member order. name_lower does not appear:
// it is worked out when an index is read, not stored.
std::string fixture_json() {
  return R"({"version":7,"updated_at":1700000000123,"entries":[{"id":")" + hex_of(0x11) +
         R"(","item_type":"login","name":"Ünïcode Bank","folder":")" + hex_of(0xf1) +
         R"(","tags":["work","a\"b\\c"],"favorite":true,"created_at":1700000000000,)"
         R"("updated_at":1700000000500,"last_used_at":1700000001000,"url_host":"bank.example",)"
         R"("has_totp":true,"attachment_count":2,"password_updated_at":1700000000400,)"
         R"("strength_bits":72,"reuse_tag":"00112233445566778899aabbccddeeff"},{"id":")" +
         hex_of(0x22) +
         R"(","item_type":"secure_note","name":"Plain","folder":null,"tags":[],"favorite":false,)"
         R"("created_at":1,"updated_at":2,"last_used_at":null,"url_host":null,"has_totp":false,)"
         R"("attachment_count":0,"password_updated_at":null,"strength_bits":null,"reuse_tag":null}],)"
         R"("folders":[{"id":")" +
         hex_of(0xf1) + R"(","name":"Work","parent":null},{"id":")" + hex_of(0xf2) +
         R"(","name":"Sub","parent":")" + hex_of(0xf1) + R"("}],"files":[{"id":")" + hex_of(0x33) +
         R"(","name":"key.pem","mime":"application/x-pem-file","size":18446744073709551615,)"
         R"("folder":null,"tags":[],"favorite":false,"created_at":3,"updated_at":4,"attached_to":")" +
         hex_of(0x11) + R"(","sensitivity":"private_key"}]})";
}

// Copies the secret bytes into an ordinary string so that gtest can compare and print them; fit
// for test data.
std::string as_text(const crypto::SecretBytes& b) {
  return std::string(b.begin(), b.end());
}

// Since name_lower is not serialised, a difference there passes unnoticed. The round-trip test
// checks it on its own.
void expect_same(const VaultIndex& a, const VaultIndex& b) {
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.updated_at, b.updated_at);
  // Serialisation covers every stored member; compare through it.
  EXPECT_EQ(as_text(serialize_index(a)), as_text(serialize_index(b)));
}

// Compares the writer with hand-written text, because a round trip alone would also pass if writer
// and reader agreed on a changed format.
TEST(StoreIndexCodec, SerializesCompactInMemberOrder) {
  EXPECT_EQ(as_text(serialize_index(fixture_index())), fixture_json());
}

// The file is decrypted by the test helper and not by load_index, so an error shared by save_index
// and load_index cannot hide here.
TEST(StoreIndexCodec, SavedFileOpensIndependentlyToTheExactText) {
  wf::testutil::TempDir dir;
  auto key = crypto::random_key();
  ASSERT_TRUE(key);
  ASSERT_TRUE(save_index(dir.path(), *key, fixture_index()));
  const auto file = testing::read_bytes(dir / "index.wfi");
  // The file is a fixed 32 + 16 = 48 bytes longer than the padded text. Its size thus follows
  // padded_length and not the exact length of the JSON.
  EXPECT_EQ(file.size(), 32 + padded_length(fixture_json().size()) + 16);
  auto text = testing::open_independently(file, "WFI1", 2, *key);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, fixture_json());
}

TEST(StoreIndexCodec, LoadRoundTripsAndLowerCasesNames) {
  wf::testutil::TempDir dir;
  auto key = crypto::random_key();
  ASSERT_TRUE(key);
  ASSERT_TRUE(save_index(dir.path(), *key, fixture_index()));
  auto loaded = load_index(dir.path(), *key);
  ASSERT_TRUE(loaded) << loaded.error().text();
  expect_same(*loaded, fixture_index());
  // Lower-casing goes beyond ASCII: C3 9C becomes C3 BC while the C3 AF that is already lower case
  // stays. The expected literal is split for the same reason as in the fixture.
  EXPECT_EQ(loaded->entries[0].name_lower,
            "\xC3\xBCn\xC3\xAF"
            "code bank");
  EXPECT_EQ(loaded->files[0].name_lower, "key.pem");
}

// The stages share one directory and each replaces index.wfi, so they run in this order: no file,
// wrong key, wrong kind of seal, wrong content.
TEST(StoreIndexCodec, LoadFailures) {
  wf::testutil::TempDir dir;
  auto key = crypto::random_key();
  auto other = crypto::random_key();
  ASSERT_TRUE(key && other);
  // A missing file is not_found at this level. finish_unlock turns the same situation into
  // corrupted, since a vault with a header ought to have an index.
  EXPECT_EQ(load_index(dir.path(), *key).error(), K::not_found);

  ASSERT_TRUE(save_index(dir.path(), *key, fixture_index()));
  // Failed authentication looks the same for a wrong key and for damaged bytes, so both can be
  // told only as corrupted.
  EXPECT_EQ(load_index(dir.path(), *other).error(), K::corrupted);

  // A record sealed under the right key is still not an index.
  auto as_record = seal(SealedKind::record, *key, serialize_index(fixture_index()));
  ASSERT_TRUE(as_record);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // load_index reads the file. Truncating removes what is left of a longer earlier file.
  std::ofstream(dir / "index.wfi", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(as_record->data()),
             static_cast<std::streamsize>(as_record->size()));
  // Key and plaintext are both right here and just the kind differs, so the kind has to be part of
  // what opening checks.
  EXPECT_EQ(load_index(dir.path(), *key).error(), K::corrupted);

  // Sealed correctly but not a valid index document.
  const std::string junk = R"({"version":1})";
  auto sealed = seal(SealedKind::index, *key,
                     std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
  ASSERT_TRUE(sealed);
  std::ofstream(dir / "index.wfi", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(sealed->data()),
             static_cast<std::streamsize>(sealed->size()));
  EXPECT_EQ(load_index(dir.path(), *key).error(), K::codec);
}

// The members also come in another order than the writer uses, and one entry carries an unknown
// nested member, so reading must depend neither on order nor on knowing each name.
TEST(StoreIndexCodec, MissingMembersTakeDefaults) {
  const std::string text =
      R"({"files":[{"id":")" + hex_of(0x33) +
      R"(","name":"a","mime":"text/plain","size":5,"created_at":1,)"
      R"("updated_at":2}],"updated_at":9,"version":3,"entries":[{"id":")" +
      hex_of(0x11) +
      R"(","item_type":"login","name":"N","created_at":1,"updated_at":2,"later":[[{}],{"z":[]}]}],)"
      R"("folders":[{"name":"F","id":")" +
      hex_of(0xf1) + R"("}]})";
  auto ix = parse_index(text);
  ASSERT_TRUE(ix) << ix.error().text();
  EXPECT_EQ(ix->version, 3u);
  EXPECT_EQ(ix->updated_at, 9);
  ASSERT_EQ(ix->entries.size(), 1u);
  const IndexEntry& e = ix->entries[0];
  EXPECT_FALSE(e.folder);
  EXPECT_TRUE(e.tags.empty());
  EXPECT_FALSE(e.favorite);
  EXPECT_FALSE(e.last_used_at);
  EXPECT_FALSE(e.url_host);
  EXPECT_FALSE(e.has_totp);
  EXPECT_EQ(e.attachment_count, 0u);
  EXPECT_FALSE(e.password_updated_at);
  EXPECT_FALSE(e.strength_bits);
  EXPECT_FALSE(e.reuse_tag);
  EXPECT_FALSE(e.user_name);
  // Derived from the name while parsing; the text has no such member.
  EXPECT_EQ(e.name_lower, "n");
  ASSERT_EQ(ix->folders.size(), 1u);
  EXPECT_FALSE(ix->folders[0].parent);
  ASSERT_EQ(ix->files.size(), 1u);
  // Of the defaults checked here this is the one that is neither empty, false nor zero: a missing
  // sensitivity becomes the word "unknown".
  EXPECT_EQ(ix->files[0].sensitivity, "unknown");
  EXPECT_FALSE(ix->files[0].folder);
  EXPECT_FALSE(ix->files[0].attached_to);

  // The three arrays may be missing altogether, while version and updated_at may not, as the
  // rejected cases further down show.
  auto empty = parse_index(R"({"version":1,"updated_at":0,"unknown":{"x":[1,2]}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty() && empty->folders.empty() && empty->files.empty());
}

TEST(StoreIndexCodec, UserNameIsReadAndLeftOutWhenEmpty) {
  // Ends inside the open entry object, so a member can be appended before the closing brackets.
  const std::string head = R"({"version":1,"updated_at":0,"entries":[{"id":")" + hex_of(0x11) +
                           R"(","item_type":"login","name":"N","created_at":1,"updated_at":2)";
  // Text, an explicit null and a missing member. The last two must read the same.
  for (const auto& [member, expected] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{
           {R"(,"user_name":"me@example.org")", "me@example.org"},
           {R"(,"user_name":null)", std::nullopt},
           {"", std::nullopt}}) {
    auto ix = parse_index(head + member + "}]}");
    ASSERT_TRUE(ix) << member;
    EXPECT_EQ(ix->entries.at(0).user_name, expected) << member;
    const std::string written = as_text(serialize_index(*ix));
    // An empty user_name is left out on writing, unlike url_host or folder, which are written as
    // null. A null that was read therefore disappears on the next save.
    EXPECT_EQ(written.find("user_name") != std::string::npos, expected.has_value()) << written;
  }
}

TEST(StoreIndexCodec, NamesSortNaturally) {
  // Strictly ascending. Runs of digits compare by value, so 2 comes before 10 and "b9z" before
  // "b10", where 9 < 10 decides before the z is reached. Equal values go by fewer leading zeros:
  // "1", "01", "001". A space sorts below a digit, which puts "adobe 100" before "adobe2".
  const std::vector<std::string_view> ordered = {
      "",         "0",          "1",         "01",     "001", "2",   "10",  "adobe", "adobe 2",
      "adobe 10", "adobe 10 b", "adobe 100", "adobe2", "b",   "b9z", "b10", "é"};
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    // Starts at 0 and not at i + 1, so both directions of a pair are tested and so is a name
    // against itself, which must be false. Sorting relies on those properties.
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      EXPECT_EQ(natural_less(ordered[i], ordered[j]), i < j)
          << '"' << ordered[i] << "\" vs \"" << ordered[j] << '"';
    }
  }
}

TEST(StoreIndexCodec, UpperCaseIdentifiersAreRead) {
  // The byte 0xab is used because its hex text has letters; the digits of 0x11 would look the same
  // in upper case.
  std::string upper = hex_of(0xab);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and plain char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto ix = parse_index(R"({"version":1,"updated_at":0,"folders":[{"id":")" + upper +
                        R"(","name":"F"}]})");
  ASSERT_TRUE(ix);
  EXPECT_EQ(ix->folders[0].id, id_of(0xab));
}

TEST(StoreIndexCodec, RejectsMalformedDocuments) {
  const std::string id = hex_of(0x11);
  // Both heads stop inside an open object whose required members are already present; the cases
  // append a further member and the closing brackets.
  const std::string entry_head =
      R"({"version":1,"updated_at":0,"entries":[{"id":")" + id +
      R"(","item_type":"login","name":"N","created_at":1,"updated_at":2)";
  const std::string file_head = R"({"version":1,"updated_at":0,"files":[{"id":")" + id +
                                R"(","name":"a","mime":"m","size":1,"created_at":1,"updated_at":2)";
  // The numeric limits are tried one past the end: 65536 for a 16-bit strength, 4294967296 for a
  // 32-bit count and 9223372036854775808 for a signed 64-bit time. Unknown members are skipped but
  // still checked, so a duplicate name, bad UTF-8 or 300 nested arrays inside one refuses the
  // whole document.
  const struct {
    const char* what;
    // A std::string and not a C string, because one case has a NUL after the document that has to
    // reach the parser as part of the text.
    std::string text;
  } cases[] = {
      {"no version", R"({"updated_at":0})"},
      {"no updated_at", R"({"version":1})"},
      {"not an object", R"([])"},
      {"trailing bytes", R"({"version":1,"updated_at":0} x)"},
      {"duplicate member", R"({"version":1,"version":2,"updated_at":0})"},
      {"duplicate ignored member", R"({"version":1,"updated_at":0,"x":1,"x":2})"},
      {"duplicate inside ignored member", R"({"version":1,"updated_at":0,"x":[{"a":1,"a":2}]})"},
      {"NUL after the document", std::string(R"({"version":1,"updated_at":0})") + '\0'},
      {"invalid UTF-8", "{\"version\":1,\"updated_at\":0,\"x\":\"\xff\"}"},
      {"lone low surrogate in a name",
       R"({"version":1,"updated_at":0,"entries":[{"id":")" + id +
           R"(","item_type":"login","name":"\udc00","created_at":1,"updated_at":2}]})"},
      {"deep nesting in an ignored member",
       R"({"version":1,"updated_at":0,"x":)" + std::string(300, '[') + std::string(300, ']') + "}"},
      {"version as text", R"({"version":"1","updated_at":0})"},
      {"negative version", R"({"version":-1,"updated_at":0})"},
      {"fractional version", R"({"version":1.5,"updated_at":0})"},
      {"updated_at beyond i64", R"({"version":1,"updated_at":9223372036854775808})"},
      {"entries not an array", R"({"version":1,"updated_at":0,"entries":{}})"},
      {"entries null", R"({"version":1,"updated_at":0,"entries":null})"},
      {"entry not an object", R"({"version":1,"updated_at":0,"entries":[1]})"},
      {"entry without name", R"({"version":1,"updated_at":0,"entries":[{"id":")" + id +
                                 R"(","item_type":"login","created_at":1,"updated_at":2}]})"},
      {"entry without created_at", R"({"version":1,"updated_at":0,"entries":[{"id":")" + id +
                                       R"(","item_type":"login","name":"N","updated_at":2}]})"},
      {"entry bad id", R"({"version":1,"updated_at":0,"entries":[{"id":"xyz","item_type":"l",)"
                       R"("name":"N","created_at":1,"updated_at":2}]})"},
      {"entry duplicate", entry_head + R"(,"name":"M"}]})"},
      {"entry bad folder", entry_head + R"(,"folder":"1234"}]})"},
      {"entry tags null", entry_head + R"(,"tags":null}]})"},
      {"entry tag number", entry_head + R"(,"tags":[1]})"},
      {"entry favorite as 1", entry_head + R"(,"favorite":1}]})"},
      {"entry strength over u16", entry_head + R"(,"strength_bits":65536}]})"},
      {"entry attachments over u32", entry_head + R"(,"attachment_count":4294967296}]})"},
      {"entry url_host number", entry_head + R"(,"url_host":5}]})"},
      {"file without size", R"({"version":1,"updated_at":0,"files":[{"id":")" + id +
                                R"(","name":"a","mime":"m","created_at":1,"updated_at":2}]})"},
      {"file negative size", file_head + R"(,"size":-1}]})"},
      {"file sensitivity null", file_head + R"(,"sensitivity":null}]})"},
      {"file bad attached_to", file_head + R"(,"attached_to":7}]})"},
      {"folder without name", R"({"version":1,"updated_at":0,"folders":[{"id":")" + id + R"("}]})"},
      {"folder bad parent", R"({"version":1,"updated_at":0,"folders":[{"id":")" + id +
                                R"(","name":"F","parent":"zz"}]})"},
  };
  for (const auto& c : cases) {
    auto r = parse_index(c.text);
    ASSERT_FALSE(r.has_value()) << c.what;
    // One kind for all the cases: callers learn that the document is unusable, not which member
    // was at fault.
    EXPECT_EQ(r.error(), K::codec) << c.what;
  }
}

TEST(StoreIndexCodec, SaveRefusesTextThatCouldNotBeReadBack) {
  wf::testutil::TempDir dir;
  auto key = crypto::random_key();
  ASSERT_TRUE(key);
  ASSERT_TRUE(save_index(dir.path(), *key, fixture_index()));
  // The good file is the reference: a refused save must leave the last readable index in place.
  const auto before = testing::read_bytes(dir / "index.wfi");

  VaultIndex bad = fixture_index();
  // The byte 0xff cannot occur in UTF-8. Reading rejects such text, so writing it would produce an
  // index that load_index could not open again.
  bad.entries[1].name = "broken \xff name";
  auto r = save_index(dir.path(), *key, bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), K::codec);
  EXPECT_EQ(testing::read_bytes(dir / "index.wfi"), before);
}

TEST(StoreIndexCodec, BumpCountsAndSaturates) {
  VaultIndex ix;
  ix.version = 1;
  ix.bump(50);
  EXPECT_EQ(ix.version, 2u);
  EXPECT_EQ(ix.updated_at, 50);
  // From one below the maximum, the first bump reaches it and the second stays there. Wrapping
  // round to 0 would make the newest index look like the oldest. The time still moves on, to 70.
  ix.version = std::numeric_limits<std::uint64_t>::max() - 1;
  ix.bump(60);
  ix.bump(70);
  EXPECT_EQ(ix.version, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ix.updated_at, 70);
}

TEST(StoreIndexCodec, LowerCaseIsFullUnicode) {
  // Length may change either way: İ grows from two bytes to three and ẞ shrinks from three to two,
  // so the result cannot be written over the input. The sigma at the end of a word has its own
  // form, so the mapping also depends on the neighbouring letters.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"MiXeD 123", "mixed 123"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // ÄÖÜ
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ -> i̇
      {"\xE1\xBA\x9E", "\xC3\x9F"},                              // ẞ -> ß
      {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\xBF\xD1\x80\xD0\xB8"},  // При
  };
  for (const auto& c : cases) EXPECT_EQ(lower_case(c.in), c.out) << c.in;
}

TEST(StoreIndexCodec, FindHelpers) {
  VaultIndex ix = fixture_index();
  // The result points into the index's own vector, so adding or removing entries can invalidate
  // it.
  EXPECT_EQ(ix.find_entry(id_of(0x22)), &ix.entries[1]);
  EXPECT_EQ(ix.find_entry(id_of(0x99)), nullptr);
  EXPECT_EQ(ix.find_folder(id_of(0xf2)), &ix.folders[1]);
  // 0x11 is an entry's identifier. Each lookup searches its own list and does not find items of
  // another type.
  EXPECT_EQ(ix.find_folder(id_of(0x11)), nullptr);
  EXPECT_EQ(ix.find_file(id_of(0x33)), &ix.files[0]);
  // A const index is searched as well and has to give the address of the same element, not of a
  // copy.
  const VaultIndex& cix = ix;
  EXPECT_EQ(cix.find_entry(id_of(0x11)), &ix.entries[0]);
}

}  // namespace
}  // namespace wf::vault

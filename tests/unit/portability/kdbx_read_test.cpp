// The KeePass reader on files the writer here makes with every supported
// cipher, KDF and version, and on damaged, hostile and unsupported ones.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "portability/kdbx/kdbx.hpp"
#include "portability/kdbx_writer.hpp"

namespace wf::app::kdbx {
namespace {

using testutil::kdbx::MemorySink;

namespace w = testutil::kdbx;
using Kind = KdbxError::Kind;

Credentials password(std::string_view p) {
  Credentials c;
  c.password = crypto::SecretString(p);
  return c;
}

// Reads from memory with a password alone. Only the size test passes its own limits; the others
// run with the defaults.
Result<Document> read(const w::Bytes& file, MemorySink& sink, std::string_view pw = "pw",
                      const Limits& limits = {}) {
  return read_bytes(file, password(pw), sink, limits);
}

// The marker keeps a missing field apart from one that is present but empty.
std::string value(const Entry& e, std::string_view key) {
  const Field* f = e.field(key);
  return f ? f->value.str() : "<none>";
}

// Times as KDBX 4 writes them (base64 seconds since year 1) and as 3.1 does.
std::string when(int major) {
  if (major == 3) return "2021-03-04T05:06:07Z";
  // 62135596800 is the number of seconds from 0001-01-01 to 1970-01-01. 1614834367 is
  // 2021-03-04T05:06:07Z, so both versions describe the same moment; the sum 63750431167 is stored
  // as 8 little-endian bytes.
  return w::b64(w::le(1614834367ull + 62135596800ull, 8));
}

// Builds one document that both versions can carry; only the time format and the place of the
// binaries differ. The {{P:...}} marks hold the plain text of protected values, which the tests
// expect back without the marks.
std::string rich_xml(int major) {
  const std::string t = when(major);
  // Version 3 keeps attachments in the XML, one gzipped and one protected here. For version 4 this
  // stays empty and the test hands the same two to the writer through its options. IDs 0 and 1
  // must match the Ref numbers in the entry.
  std::string binaries;
  if (major == 3) {
    binaries = "<Binaries><Binary ID=\"0\" Compressed=\"True\">" +
               w::b64(w::gzip(w::Bytes{'h', 'e', 'l', 'l', 'o'})) +
               "</Binary><Binary ID=\"1\" Protected=\"True\">{{P:second}}</Binary></Binaries>";
  }
  // The tags mix ";" and "," and have a space after the comma, and the line break inside Notes is
  // part of the value. The tests compare both exactly, so reformatting this text would change
  // their results.
  return R"(<?xml version="1.0" encoding="UTF-8"?><KeePassFile><Meta><HeaderHash>{{HEADERHASH}}</HeaderHash>)"
         R"(<RecycleBinEnabled>True</RecycleBinEnabled><RecycleBinUUID>AAAAAAAAAAAAAAAAAAAAAg==</RecycleBinUUID>)" +
         binaries +
         R"(</Meta><Root><Group><UUID>AAAAAAAAAAAAAAAAAAAAAA==</UUID><Name>Root</Name>)"
         R"(<Group><UUID>AAAAAAAAAAAAAAAAAAAAAQ==</UUID><Name>Internet</Name><Entry><UUID>AAAAAAAAAAAAAAAAAAAAAw==</UUID>)"
         R"(<Tags>work;mail, home</Tags><Times><CreationTime>)" +
         t + R"(</CreationTime><LastModificationTime>)" + t +
         R"(</LastModificationTime><ExpiryTime>)" + t +
         R"(</ExpiryTime><Expires>True</Expires></Times>)"
         R"(<String><Key>Title</Key><Value>Mail</Value></String>)"
         R"(<String><Key>UserName</Key><Value>ann</Value></String>)"
         R"(<String><Key>Password</Key><Value Protected="True">{{P:s3cret &amp; more}}</Value></String>)"
         R"(<String><Key>PIN</Key><Value Protected="True">{{P:1234}}</Value></String>)"
         R"(<String><Key>Notes</Key><Value>line one
line two</Value></String>)"
         R"(<Binary><Key>a.txt</Key><Value Ref="0"/></Binary><Binary><Key>b.bin</Key><Value Ref="1"/></Binary>)"
         R"(<History><Entry><UUID>AAAAAAAAAAAAAAAAAAAAAw==</UUID><Times><LastModificationTime>)" +
         t +
         R"(</LastModificationTime></Times><String><Key>Password</Key><Value Protected="True">{{P:old}}</Value></String></Entry></History>)"
         R"(</Entry></Group></Group></Root></KeePassFile>)";
}

TEST(KdbxRead, EveryCipherKdfAndVersionReadsTheSameDocument) {
  // Argon2 is paired only with version 4, while both ciphers and both gzip settings occur with
  // either version.
  const struct {
    int major;
    w::Cipher cipher;
    w::Kdf kdf;
    bool gzip;
  } cases[] = {
      {4, w::Cipher::aes256, w::Kdf::argon2id, true},
      {4, w::Cipher::chacha20, w::Kdf::argon2d, true},
      {4, w::Cipher::chacha20, w::Kdf::aes, false},
      {4, w::Cipher::aes256, w::Kdf::aes, false},
      {3, w::Cipher::aes256, w::Kdf::aes, true},
      {3, w::Cipher::chacha20, w::Kdf::aes, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.major << " cipher " << int(c.cipher) << " kdf " << int(c.kdf));
    w::WriteOptions o;
    o.major = c.major;
    o.minor = c.major == 3 ? 1 : 0;
    o.cipher = c.cipher;
    o.kdf = c.kdf;
    o.gzip = c.gzip;
    o.block_bytes = 100;  // many blocks
    // The order matters: the entry refers to "hello" as 0 and to "second" as 1, as in the XML of
    // version 3.
    if (c.major == 4) o.binaries = {{'h', 'e', 'l', 'l', 'o'}, {'s', 'e', 'c', 'o', 'n', 'd'}};
    MemorySink sink;
    auto doc = read(w::write(rich_xml(c.major), o).file, sink);
    // A failed read is recorded and the loop moves on, so the remaining combinations still run.
    // The ASSERTs below end the whole test instead, because the lines after them index into what
    // they check.
    if (!doc) {
      ADD_FAILURE() << doc.error().message;
      continue;
    }
    EXPECT_EQ(doc->major, c.major);
    ASSERT_EQ(doc->root.groups.size(), 1u);
    EXPECT_EQ(doc->root.groups[0].name, "Internet");
    ASSERT_EQ(doc->root.groups[0].entries.size(), 1u);
    const Entry& e = doc->root.groups[0].entries[0];
    EXPECT_EQ(value(e, "Title"), "Mail");
    EXPECT_EQ(value(e, "UserName"), "ann");
    EXPECT_EQ(value(e, "Password"), "s3cret &amp; more");  // protected values are not XML-unescaped
    EXPECT_EQ(value(e, "PIN"), "1234");
    EXPECT_TRUE(e.field("PIN")->protect);
    EXPECT_EQ(value(e, "Notes"), "line one\nline two");
    // "work;mail, home" gives three tags in document order, with the space removed.
    EXPECT_EQ(e.tags, (std::vector<std::string>{"work", "mail", "home"}));
    EXPECT_EQ(e.created, 1614834367);
    // The expiry time is optional, and this entry has Expires set to True.
    EXPECT_EQ(e.expires, std::optional<std::int64_t>(1614834367));
    ASSERT_EQ(e.history.size(), 1u);
    EXPECT_EQ(value(e.history[0], "Password"), "old");
    EXPECT_EQ(e.history[0].modified, 1614834367);
    ASSERT_EQ(e.attachments.size(), 2u);
    EXPECT_EQ(e.attachments[1].name, "b.bin");
    EXPECT_EQ(sink.got[e.attachments[0].binary], "hello");
    EXPECT_EQ(sink.got[e.attachments[1].binary], "second");
    // The UUID text ends in "Ag==", which decodes to a last byte of 2.
    EXPECT_EQ(doc->recycle_bin,
              std::optional<Uuid>(Uuid{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
  }
}

TEST(KdbxRead, KeyFilesInEveryFormat) {
  const std::string hex64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  w::Bytes raw32(32, 0x7a);
  // Four forms of key file: XML 2.0 with hex split by spaces and a line break, XML 1.00 with
  // base64, 64 bare hex digits, and 32 raw bytes. The first three carry the same key, so they
  // share one expected value.
  const struct {
    std::string file;
    std::string composite_input;  // the key file's key as hex; empty: the file itself
  } cases[] = {
      {"<?xml version=\"1.0\"?><KeyFile><Meta><Version>2.0</Version></Meta><Key><Data "
       "Hash=\"4773D12E\">"
       "00112233 44556677 8899AABB CCDDEEFF\n 00112233 44556677 8899AABB "
       "CCDDEEFF</Data></Key></KeyFile>",
       hex64},
      {"<KeyFile><Meta><Version>1.00</Version></Meta><Key><Data>ABEiM0RVZneImaq7zN3u/"
       "wARIjNEVWZ3iJmqu8zd7v8=</Data>"
       "</Key></KeyFile>",
       hex64},
      {hex64, hex64},
      {std::string(raw32.begin(), raw32.end()), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 40));
    Credentials creds;
    creds.key_file = crypto::SecretBytes(c.file.begin(), c.file.end());
    auto k = composite_key(creds);
    ASSERT_TRUE(k) << k.error().message;
    // Starts as the raw key. With an empty composite_input the loop runs zero times and the raw
    // bytes stay; otherwise 64 digits give 32 pairs that replace every byte. For i = 1 the pair at
    // position 2 is "11", stored as 17.
    w::Bytes want_key = raw32;
    for (std::size_t i = 0; i < c.composite_input.size() / 2; ++i) {
      want_key[i] =
          static_cast<std::uint8_t>(std::stoi(c.composite_input.substr(i * 2, 2), nullptr, 16));
    }
    // The composite key is a SHA-256 over the keys of the credentials given. With a key file
    // alone, that is the hash of its 32 bytes, so the file's key itself is never the result.
    const w::Bytes want = w::sha256(want_key);
    EXPECT_EQ(w::Bytes(k->data(), k->data() + 32), want);
  }
  // Any other file: its SHA-256 is the key.
  Credentials other;
  other.key_file = crypto::SecretBytes{'a', 'b', 'c'};
  auto k = composite_key(other);
  ASSERT_TRUE(k);
  // The inner hash turns the file into its key, and the outer one is the composite step that the
  // other forms go through as well.
  EXPECT_EQ(w::Bytes(k->data(), k->data() + 32), w::sha256(w::sha256(w::Bytes{'a', 'b', 'c'})));
  // A version 2 key file whose check sum does not match its data.
  Credentials damaged;
  // The data is a good key of full length, so only the check sum can cause the refusal. The file
  // must not fall back to being hashed as a whole, which would later look like a wrong password.
  const std::string bad =
      "<KeyFile><Meta><Version>2.0</Version></Meta><Key><Data Hash=\"00000000\">" + hex64 +
      "</Data></Key></KeyFile>";
  damaged.key_file = crypto::SecretBytes(bad.begin(), bad.end());
  auto r = composite_key(damaged);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::bad_key_file);
}

// A minimal document for the cases where the options or the password, not the XML, cause the
// error.
std::string simple_xml() {
  return R"(<KeePassFile><Meta></Meta><Root><Group><Name>Root</Name><Entry><String><Key>Title</Key><Value>T</Value></String></Entry></Group></Root></KeePassFile>)";
}

TEST(KdbxRead, BadInputGetsItsOwnError) {
  // Left at the writer's defaults, which also serve the cases whose XML is at fault. The Argon2
  // cost cases below do not set a KDF either, so they rely on the default being an Argon2 one.
  w::WriteOptions argon;
  w::WriteOptions aes3;
  aes3.major = 3;
  aes3.minor = 1;
  aes3.kdf = w::Kdf::aes;
  w::WriteOptions twofish;
  twofish.cipher = w::Cipher::twofish;
  w::WriteOptions v5;
  v5.major = 5;
  w::WriteOptions costly_aes;
  costly_aes.kdf = w::Kdf::aes;
  // The count does not fit in 32 bits, where it would wrap to 705032704. The expected message
  // names 5000000000, so it also shows that the number is kept whole.
  costly_aes.rounds = 5'000'000'000ull;
  // Turned off in just the three costly option sets, whose parameters are too expensive to run in
  // a test.
  costly_aes.derive = false;
  w::WriteOptions costly_pass;
  costly_pass.iterations = 1'000'000;
  costly_pass.derive = false;
  w::WriteOptions costly_memory;
  // The ull is needed, since shifting a 32-bit int by 50 is undefined.
  costly_memory.memory = 1ull << 50;
  costly_memory.derive = false;
  // Fully expanded, &b; is only 10 x 10 = 100 characters. The refusal therefore cannot come from
  // size: the expected message is about the document type declaration itself.
  const std::string bomb =
      R"(<?xml version="1.0"?><!DOCTYPE KeePassFile [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
      R"(<KeePassFile><Root><Group><Name>&b;</Name></Group></Root></KeePassFile>)";
  // Several cases share a kind, four of them bad_xml, so "says" holds a piece of the message that
  // shows which check refused the file.
  const struct {
    const char* what;
    std::string xml;
    w::WriteOptions options;
    std::string password;
    Kind kind;
    const char* says;
  } cases[] = {
      {"wrong password, 4", simple_xml(), argon, "nope", Kind::wrong_key,
       "password or key file is wrong"},
      {"wrong password, 3.1", simple_xml(), aes3, "nope", Kind::wrong_key,
       "password or key file is wrong"},
      {"Twofish", simple_xml(), twofish, "pw", Kind::unsupported,
       "Database Settings > Security > Encryption"},
      {"version 5", simple_xml(), v5, "pw", Kind::unsupported, "version 5.0"},
      {"AES-KDF rounds", simple_xml(), costly_aes, "pw", Kind::too_costly, "5000000000 rounds"},
      {"Argon2 passes", simple_xml(), costly_pass, "pw", Kind::too_costly, "would take minutes"},
      {"Argon2 memory", simple_xml(), costly_memory, "pw", Kind::too_costly, "memory"},
      {"broken XML", "<KeePassFile><Root><Group>", argon, "pw", Kind::bad_xml,
       "not a readable KeePass document"},
      {"not KeePass XML", "<html/>", argon, "pw", Kind::bad_xml, "not a readable KeePass document"},
      {"entity bomb", bomb, argon, "pw", Kind::bad_xml, "document type"},
      {"bad protected value",
       R"(<KeePassFile><Root><Group><Entry><String><Key>P</Key><Value Protected="True">!!</Value></String></Entry></Group></Root></KeePassFile>)",
       argon, "pw", Kind::bad_xml, "base64"},
      {"3.1 header hash",
       R"(<KeePassFile><Meta><HeaderHash>AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=</HeaderHash></Meta><Root><Group/></Root></KeePassFile>)",
       aes3, "pw", Kind::damaged, "header does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySink sink;
    auto doc = read(w::write(c.xml, c.options).file, sink, c.password);
    // The error may be looked at only after a failed read, so an unexpected success ends the test
    // here.
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().kind, c.kind) << doc.error().message;
    EXPECT_NE(doc.error().message.find(c.says), std::string::npos) << doc.error().message;
  }
  MemorySink sink;
  // Eight signature bytes of the older KeePass 1 format and four zeros. Such a file gets a message
  // that names the format.
  const w::Bytes kdb = {0x03, 0xd9, 0xa2, 0x9a, 0x65, 0xfb, 0x4b, 0xb5, 0, 0, 0, 0};
  auto r = read(kdb, sink);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("KeePass 1"), std::string::npos);
  // Two bytes are shorter than a signature, and the answer is not_kdbx rather than damaged.
  r = read(w::Bytes{'h', 'i'}, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::not_kdbx);
}

TEST(KdbxRead, HundredThousandEntriesAndTenMegabyteFields) {
  // The entries are numbered from 0, so the last small one is e99999 at index 99,999. The entry
  // with the big fields follows it and makes the total 100,001.
  std::string xml = "<KeePassFile><Root><Group><Name>Root</Name>";
  for (int i = 0; i < 100'000; ++i) {
    xml +=
        "<Entry><String><Key>Title</Key><Value>e" + std::to_string(i) + "</Value></String></Entry>";
  }
  const std::string big(10'000'000, 'n');
  // The same ten million characters go in once as plain text and once as a protected value, since
  // the two are read in different ways. Together they put the document above 20 MB.
  xml += "<Entry><String><Key>Notes</Key><Value>" + big +
         "</Value></String><String><Key>Password</Key>" + "<Value Protected=\"True\">{{P:" + big +
         "}}</Value></String></Entry></Group></Root></KeePassFile>";
  w::WriteOptions o;
  o.kdf = w::Kdf::aes;
  o.gzip = false;
  const w::Bytes file = w::write(xml, o).file;
  MemorySink sink;
  auto doc = read(file, sink);
  ASSERT_TRUE(doc) << doc.error().message;
  ASSERT_EQ(doc->root.entries.size(), 100'001u);
  EXPECT_EQ(value(doc->root.entries[99'999], "Title"), "e99999");
  EXPECT_EQ(doc->root.entries.back().field("Notes")->value.size(), big.size());
  EXPECT_EQ(doc->root.entries.back().field("Password")->value.view(), big);

  // Above the limit on the decrypted document: refused, with its reason.
  Limits small;
  // 1 << 20 is 1,048,576 bytes, far below this document. The same file was read under the default
  // limits just above, so the lower limit alone explains the refusal.
  small.max_xml_bytes = 1 << 20;
  auto refused = read(file, sink, "pw", small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::too_large);
}

// Times outside years 1 to 9999 are no time at all, not a wrapped number.
TEST(KdbxRead, TimesOutOfRangeAreDropped) {
  // The two entries place Times before and after the strings. Hour 25 lies in a normal year but is
  // not a valid time, and the year 99999 has too many digits to be in range.
  const std::string xml =
      "<KeePassFile><Root><Group><Entry><Times><CreationTime>/////////38=</CreationTime>"
      "<LastModificationTime>99999-01-01T00:00:00Z</LastModificationTime></Times>"
      "<String><Key>Title</Key><Value>a</Value></String></Entry>"
      "<Entry><String><Key>Title</Key><Value>b</Value></String>"
      "<Times><CreationTime>2000-01-01T25:00:00Z</CreationTime>"
      "<LastModificationTime>0001-01-01T00:00:00Z</LastModificationTime></Times></Entry></Group></"
      "Root></KeePassFile>";
  MemorySink sink;
  auto doc = read(w::write(xml).file, sink);
  ASSERT_TRUE(doc) << doc.error().message;
  ASSERT_EQ(doc->root.entries.size(), 2u);
  // A dropped time reads as 0, and the rest of the entry is kept.
  EXPECT_EQ(doc->root.entries[0].created, 0);
  EXPECT_EQ(doc->root.entries[0].modified, 0);
  EXPECT_EQ(doc->root.entries[1].created, 0);
  // The first second of year 1 is the lower end of the range and is still valid. It comes back as
  // a negative number, not as the 0 of a dropped time.
  EXPECT_EQ(doc->root.entries[1].modified, -62135596800);
}

TEST(KdbxRead, DeeplyNestedGroupsAreRefused) {
  std::string xml = "<KeePassFile><Root>";
  // Every group is closed again, so the XML is well formed and only its depth can be the reason
  // for the refusal.
  for (int i = 0; i < 80; ++i) xml += "<Group><Name>g</Name>";
  for (int i = 0; i < 80; ++i) xml += "</Group>";
  xml += "</Root></KeePassFile>";
  MemorySink sink;
  auto doc = read(w::write(xml).file, sink);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().kind, Kind::too_large);
}

// Every cut of the file and every flipped byte is refused, never read as something else.
TEST(KdbxRead, TruncationsAndFlippedBytesAreDamage) {
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    w::WriteOptions o;
    o.major = major;
    o.minor = major == 3 ? 1 : 0;
    o.kdf = w::Kdf::aes;
    // Small blocks spread the document over many of them, so the flips below land in different
    // blocks and in the data between them.
    o.block_bytes = 64;
    const w::Written good = w::write(rich_xml(major), o);
    // Cuts fall on the start of a field and one and three bytes into it. The offsets must lie more
    // than three bytes before the end of the file: a cut at the end would remove nothing, and one
    // beyond it would make the iterator invalid.
    for (std::size_t cut : good.field_offsets) {
      for (std::size_t at : {cut, cut + 1, cut + 3}) {
        MemorySink sink;
        auto doc = read(
            w::Bytes(good.file.begin(), good.file.begin() + static_cast<std::ptrdiff_t>(at)), sink);
        ASSERT_FALSE(doc) << "cut at " << at;
        EXPECT_EQ(doc.error().kind, Kind::damaged) << at << ": " << doc.error().message;
      }
    }
    // Past the header, a byte flipped every 37: block HMACs (4), cipher padding or
    // hashed blocks (3.1) catch every one.
    for (std::size_t at = good.header_end; at < good.file.size(); at += 37) {
      // A fresh copy for each position keeps it to one changed byte per read. XOR with 1 always
      // changes the byte, whatever it was.
      w::Bytes bad = good.file;
      bad[at] ^= 0x01;
      MemorySink sink;
      auto doc = read(bad, sink);
      ASSERT_FALSE(doc) << "flip at " << at << " of " << good.file.size() << " header "
                        << good.header_end;
      // Two kinds are accepted because damage to the start of the encrypted content looks the same
      // as a wrong key: in 3.1, the first decrypted bytes are what shows whether the key fits.
      EXPECT_TRUE(doc.error().kind == Kind::damaged || doc.error().kind == Kind::wrong_key)
          << at << ": " << doc.error().message;
    }
    // A flipped byte inside the header: the header's hash (4) or the key (3.1).
    for (std::size_t at = 12; at < good.header_end; at += 5) {
      w::Bytes bad = good.file;
      bad[at] ^= 0x01;
      MemorySink sink;
      auto doc = read(bad, sink);
      ASSERT_FALSE(doc) << "header flip at " << at;
    }
  }
}

}  // namespace
}  // namespace wf::app::kdbx

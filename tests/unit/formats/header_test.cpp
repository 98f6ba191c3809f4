/*
 * Pins the vault header's JSON text, limits, associated data and file handling to one known-good
 * header. fixture() gives it as a struct and kFixtureText as the exact bytes it serializes to, so
 * a change to one needs the same change in the other. Parse tests mostly edit the JSON tree
 * through edited(), while check tests edit the struct, because their values decode well but are
 * not acceptable. Failures are told apart by kind: codec for text that does not decode,
 * unsupported_version for parameters outside the limits, corrupted for wrong hexadecimal, storage
 * for file access.
 */
#include "wf/vault/header.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "fsio/temp_dir.hpp"
#include "wf/crypto/keys.hpp"
#include "wf/vault/id.hpp"

namespace wf::vault {
namespace {

using K = VaultError::Kind;
using testutil::read_text;
using testutil::TempDir;
using testutil::write_text;

// Hex of n consecutive bytes starting at `first`.
std::string seq_hex(std::uint8_t first, std::size_t n) {
  std::vector<std::uint8_t> b(n);
  // The cast wraps past 0xff, so a run may start at any byte; seq_hex(0x10, 3) gives "101112".
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return to_hex(b);
}

// Gives every hexadecimal field its own byte range (vault_id 00-0f, salt 10-1f, nonce 20-37,
// ciphertext 40-6f, kdf_check 80-9f), so two fields swapped in serializing or parsing show up as a
// mismatch. Tests change the returned copy, never a shared one.
VaultHeader fixture() {
  VaultHeader h;
  h.format = "WF1";
  h.vault_id = seq_hex(0x00, 16);
  h.created_at = 1700000000123;
  h.cipher_suite = 1;
  h.kdf = {"argon2id", 19, 262144, 3, 1, seq_hex(0x10, 16)};
  h.wrapped_mvk = {seq_hex(0x20, 24), seq_hex(0x40, 48)};
  h.kdf_check = seq_hex(0x80, 32);
  return h;
}

// Compares field by field so that a failure names the member that differs. A new header field must
// be added here, or the round-trip tests will not notice its loss.
void expect_same(const VaultHeader& a, const VaultHeader& b) {
  EXPECT_EQ(a.format, b.format);
  EXPECT_EQ(a.vault_id, b.vault_id);
  EXPECT_EQ(a.created_at, b.created_at);
  EXPECT_EQ(a.cipher_suite, b.cipher_suite);
  EXPECT_EQ(a.kdf.algorithm, b.kdf.algorithm);
  EXPECT_EQ(a.kdf.version, b.kdf.version);
  EXPECT_EQ(a.kdf.m_cost_kib, b.kdf.m_cost_kib);
  EXPECT_EQ(a.kdf.t_cost, b.kdf.t_cost);
  EXPECT_EQ(a.kdf.p_cost, b.kdf.p_cost);
  EXPECT_EQ(a.kdf.salt, b.kdf.salt);
  EXPECT_EQ(a.wrapped_mvk.nonce, b.wrapped_mvk.nonce);
  EXPECT_EQ(a.wrapped_mvk.ciphertext, b.wrapped_mvk.ciphertext);
  // Fatal, because the block below tests only a and then dereferences both. It returns from this
  // helper alone; the calling test carries on, already marked as failed.
  ASSERT_EQ(a.bio_wrapped_mvk.has_value(), b.bio_wrapped_mvk.has_value());
  if (a.bio_wrapped_mvk) {
    EXPECT_EQ(a.bio_wrapped_mvk->nonce, b.bio_wrapped_mvk->nonce);
    EXPECT_EQ(a.bio_wrapped_mvk->ciphertext, b.bio_wrapped_mvk->ciphertext);
  }
  EXPECT_EQ(a.kdf_check, b.kdf_check);
}

// Byte-exact expected output: two-space indent, the member order shown, an explicit null for the
// absent biometric key and no newline at the end. Some malformed inputs below are cut from it by
// offset, so its first lines matter to them as well.
const std::string kFixtureText = R"({
  "format": "WF1",
  "vault_id": "000102030405060708090a0b0c0d0e0f",
  "created_at": 1700000000123,
  "cipher_suite": 1,
  "kdf": {
    "algorithm": "argon2id",
    "version": 19,
    "m_cost_kib": 262144,
    "t_cost": 3,
    "p_cost": 1,
    "salt": "101112131415161718191a1b1c1d1e1f"
  },
  "wrapped_mvk": {
    "nonce": "202122232425262728292a2b2c2d2e2f3031323334353637",
    "ciphertext": "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f606162636465666768696a6b6c6d6e6f"
  },
  "bio_wrapped_mvk": null,
  "kdf_check": "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
})";

// The fixture's JSON with one change applied to its object tree.
std::string edited(const std::function<void(json::Object&)>& edit) {
  // Parsing afresh on each call keeps edits from leaking between cases. The result is in compact
  // form, so its layout differs from kFixtureText even when the edit does nothing.
  auto v = json::parse(kFixtureText);
  EXPECT_TRUE(v);
  edit(v->as_object());
  return json::to_string(*v);
}

// Returns a reference into obj, so callers can assign through it or descend into a nested object.
// A misspelt name fails the test instead of adding a member, which would leave the case testing
// something else.
json::Value& member(json::Object& obj, std::string_view name) {
  for (auto& [k, v] : obj) {
    if (k == name) return v;
  }
  ADD_FAILURE() << "no member " << name;
  // Static so that a reference can still be returned after the failure has been recorded.
  static json::Value none;
  return none;
}

// Removes every member with that name and does nothing when there is none, so a misspelt name here
// raises no failure of its own.
void drop_member(json::Object& obj, std::string_view name) {
  std::erase_if(obj, [&](const json::Member& m) { return m.first == name; });
}

TEST(FormatsHeader, SerializesFixtureExactly) {
  const std::string text = serialize_header(fixture());
  EXPECT_EQ(text, kFixtureText);
  EXPECT_EQ(text.back(), '}');
}

TEST(FormatsHeader, SerializesBiometricKeyAndWritesHexInLowercase) {
  VaultHeader h = fixture();
  h.vault_id = "000102030405060708090A0B0C0D0E0F";
  h.bio_wrapped_mvk = WrappedKeyHex{seq_hex(0xa0, 24), seq_hex(0xc0, 48)};
  const std::string text = serialize_header(h);
  EXPECT_NE(text.find("\"vault_id\": \"000102030405060708090a0b0c0d0e0f\""), std::string::npos);
  // The searched text runs through the closing brace, comma and newline, which pins the
  // indentation and also that another member follows the object.
  EXPECT_NE(text.find("  \"bio_wrapped_mvk\": {\n    \"nonce\": \"" + seq_hex(0xa0, 24) +
                      "\",\n    \"ciphertext\": \"" + seq_hex(0xc0, 48) + "\"\n  },\n"),
            std::string::npos)
      << text;
  auto back = parse_header(text);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->bio_wrapped_mvk);
  EXPECT_EQ(back->bio_wrapped_mvk->nonce, seq_hex(0xa0, 24));
}

TEST(FormatsHeader, ParsesFixtureAndTolerantForms) {
  auto h = parse_header(kFixtureText);
  ASSERT_TRUE(h);
  expect_same(*h, fixture());

  // Surrounding white space, compact form, member order and unknown members do not matter.
  const std::string tolerant[] = {
      " \n\t" + kFixtureText + "\n ",
      json::to_string(*json::parse(kFixtureText)),
      edited([](json::Object& o) { std::reverse(o.begin(), o.end()); }),
      edited([](json::Object& o) {
        o.emplace_back("comment", "later versions may add members");
        member(o, "kdf").as_object().emplace_back("extra", 1);
      }),
  };
  for (const auto& text : tolerant) {
    auto t = parse_header(text);
    ASSERT_TRUE(t) << text;
    expect_same(*t, fixture());
  }
}

// An absent member and an explicit null must both give an empty optional; kFixtureText carries the
// null form.
TEST(FormatsHeader, MissingOrNullBiometricKeyReadsAsNull) {
  for (const auto& text : {edited([](json::Object& o) { drop_member(o, "bio_wrapped_mvk"); }),
                           std::string(kFixtureText)}) {
    auto h = parse_header(text);
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->bio_wrapped_mvk);
  }
}

TEST(FormatsHeader, DecodingFailuresAreCodec) {
  using Edit = std::function<void(json::Object&)>;
  // These helpers return closures that capture by copy, since the closures run later, in the loop
  // over the cases. The names are held as views, which works because each one passed is a string
  // literal.
  auto set = [](std::string_view name, json::Value v) -> Edit {
    return [=](json::Object& o) { member(o, name) = v; };
  };
  auto set_kdf = [](std::string_view name, json::Value v) -> Edit {
    return [=](json::Object& o) { member(member(o, "kdf").as_object(), name) = v; };
  };
  auto drop = [](std::string_view name) -> Edit {
    return [=](json::Object& o) { drop_member(o, name); };
  };
  auto drop_kdf = [](std::string_view name) -> Edit {
    return [=](json::Object& o) { drop_member(member(o, "kdf").as_object(), name); };
  };
  auto drop_wrapped = [](std::string_view name) -> Edit {
    return [=](json::Object& o) { drop_member(member(o, "wrapped_mvk").as_object(), name); };
  };

  struct Case {
    const char* what;
    Edit edit;
  };
  // Each case breaks one member and leaves the rest valid, so the refusal can only come from that
  // member. Numeric cases sit just outside the field's type: 256 for cipher_suite, 2^63 for
  // created_at, 2^32 for version. A t_cost of 3.0 is refused although its value is whole, so the
  // number's written form counts.
  const Case cases[] = {
      {"no format", drop("format")},
      {"no vault_id", drop("vault_id")},
      {"no created_at", drop("created_at")},
      {"no cipher_suite", drop("cipher_suite")},
      {"no kdf", drop("kdf")},
      {"no wrapped_mvk", drop("wrapped_mvk")},
      {"no kdf_check", drop("kdf_check")},
      {"no kdf.algorithm", drop_kdf("algorithm")},
      {"no kdf.version", drop_kdf("version")},
      {"no kdf.m_cost_kib", drop_kdf("m_cost_kib")},
      {"no kdf.t_cost", drop_kdf("t_cost")},
      {"no kdf.p_cost", drop_kdf("p_cost")},
      {"no kdf.salt", drop_kdf("salt")},
      {"no wrapped nonce", drop_wrapped("nonce")},
      {"no wrapped ciphertext", drop_wrapped("ciphertext")},
      {"format number", set("format", 1)},
      {"vault_id null", set("vault_id", nullptr)},
      {"created_at string", set("created_at", "1700000000123")},
      {"created_at fraction", set("created_at", 1.5)},
      {"created_at above i64", set("created_at", std::uint64_t{9223372036854775808u})},
      {"cipher_suite 256", set("cipher_suite", 256)},
      {"cipher_suite negative", set("cipher_suite", -1)},
      {"cipher_suite bool", set("cipher_suite", true)},
      {"kdf array", set("kdf", json::Array{})},
      {"wrapped_mvk string", set("wrapped_mvk", "00")},
      {"bio_wrapped_mvk string", set("bio_wrapped_mvk", "")},
      {"bio_wrapped_mvk incomplete",
       set("bio_wrapped_mvk", json::Value::object({{"nonce", seq_hex(0, 24)}}))},
      {"kdf_check number", set("kdf_check", 0)},
      {"version above u32", set_kdf("version", std::uint64_t{4294967296u})},
      {"m_cost negative", set_kdf("m_cost_kib", -262144)},
      {"t_cost fraction", set_kdf("t_cost", 3.0)},
      {"p_cost string", set_kdf("p_cost", "1")},
      {"salt array", set_kdf("salt", json::Array{})},
      {"algorithm null", set_kdf("algorithm", nullptr)},
  };
  for (const auto& c : cases) {
    auto h = parse_header(edited(c.edit));
    ASSERT_FALSE(h) << c.what;
    EXPECT_EQ(h.error(), K::codec) << c.what;
  }

  // Whole-text faults: trailing characters, a second document, a non-object root, empty input, a
  // cut and a repeated member. The cut at 40 falls four digits into vault_id's string. The last
  // text joins the first 3 characters, an extra format member and everything from offset 2, so
  // format appears twice; it is refused although both values agree.
  for (const std::string& text :
       {kFixtureText + "x", kFixtureText + "{}", std::string("[]"), std::string(""),
        kFixtureText.substr(0, 40),
        kFixtureText.substr(0, 3) + "\"format\": \"WF1\"," + kFixtureText.substr(2)}) {
    auto h = parse_header(text);
    ASSERT_FALSE(h) << text;
    EXPECT_EQ(h.error(), K::codec) << text;
  }
}

// Negative times and both ends of the 64-bit range must come back exactly, which a detour through
// a double would not manage for INT64_MAX.
TEST(FormatsHeader, CreatedAtAcceptsTheWholeSignedRange) {
  for (std::int64_t t : {std::int64_t{-5}, std::int64_t{0}, INT64_MIN, INT64_MAX}) {
    auto h = parse_header(edited([&](json::Object& o) { member(o, "created_at") = t; }));
    ASSERT_TRUE(h) << t;
    EXPECT_EQ(h->created_at, t);
  }
}

TEST(FormatsHeader, CheckRefusesUnsupportedParameters) {
  using Edit = std::function<void(VaultHeader&)>;
  struct Case {
    const char* what;
    Edit edit;
    bool ok;
  };
  // Limits are tested on both sides: m_cost_kib 65536 to 2097152, t_cost 2 to 24, p_cost at most 8
  // and not 0. The format must match exactly, including case and trailing space.
  const Case cases[] = {
      {"format WF2", [](VaultHeader& h) { h.format = "WF2"; }, false},
      {"format wf1", [](VaultHeader& h) { h.format = "wf1"; }, false},
      {"format WF1 ", [](VaultHeader& h) { h.format = "WF1 "; }, false},
      {"format empty", [](VaultHeader& h) { h.format.clear(); }, false},
      {"cipher_suite 2", [](VaultHeader& h) { h.cipher_suite = 2; }, false},
      {"cipher_suite 0", [](VaultHeader& h) { h.cipher_suite = 0; }, false},
      {"algorithm argon2i", [](VaultHeader& h) { h.kdf.algorithm = "argon2i"; }, false},
      {"version 16", [](VaultHeader& h) { h.kdf.version = 16; }, false},
      {"m_cost 65535", [](VaultHeader& h) { h.kdf.m_cost_kib = 65535; }, false},
      {"m_cost 65536", [](VaultHeader& h) { h.kdf.m_cost_kib = 65536; }, true},
      {"m_cost 2097152", [](VaultHeader& h) { h.kdf.m_cost_kib = 2097152; }, true},
      {"m_cost 2097153", [](VaultHeader& h) { h.kdf.m_cost_kib = 2097153; }, false},
      {"t_cost 1", [](VaultHeader& h) { h.kdf.t_cost = 1; }, false},
      {"t_cost 2", [](VaultHeader& h) { h.kdf.t_cost = 2; }, true},
      {"t_cost 24", [](VaultHeader& h) { h.kdf.t_cost = 24; }, true},
      {"t_cost 25", [](VaultHeader& h) { h.kdf.t_cost = 25; }, false},
      {"p_cost 0", [](VaultHeader& h) { h.kdf.p_cost = 0; }, false},
      {"p_cost 8", [](VaultHeader& h) { h.kdf.p_cost = 8; }, true},
      {"p_cost 9", [](VaultHeader& h) { h.kdf.p_cost = 9; }, false},
      // Unsupported is decided before the hexadecimal is looked at.
      {"t_cost 1 and bad salt",
       [](VaultHeader& h) {
         h.kdf.t_cost = 1;
         h.kdf.salt = "zz";
       },
       false},
  };
  for (const auto& c : cases) {
    VaultHeader h = fixture();
    c.edit(h);
    auto r = check_header(h);
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    // error() may only be read when there is no value; a wrong outcome has already been reported
    // by the line above.
    if (!r) {
      EXPECT_EQ(r.error(), K::unsupported_version) << c.what;
    }
  }
}

TEST(FormatsHeader, CheckRefusesWrongHexAsCorrupted) {
  using Edit = std::function<void(VaultHeader&)>;
  struct Case {
    const char* what;
    Edit edit;
    bool ok;
  };
  // Lengths are in hexadecimal digits, two per byte: the salt needs 32, so 30 and 34 are each one
  // byte off, and 33 is no whole number of bytes. Uppercase digits are accepted. A biometric key,
  // when present, is held to the same lengths as wrapped_mvk.
  const Case cases[] = {
      {"salt of 30 hex", [](VaultHeader& h) { h.kdf.salt.resize(30); }, false},
      {"salt with g", [](VaultHeader& h) { h.kdf.salt[5] = 'g'; }, false},
      {"salt of 34 hex", [](VaultHeader& h) { h.kdf.salt += "00"; }, false},
      {"salt odd length", [](VaultHeader& h) { h.kdf.salt += "0"; }, false},
      {"salt uppercase", [](VaultHeader& h) { h.kdf.salt = "101112131415161718191A1B1C1D1E1F"; },
       true},
      {"vault_id uppercase",
       [](VaultHeader& h) { h.vault_id = "000102030405060708090A0B0C0D0E0F"; }, true},
      {"vault_id short", [](VaultHeader& h) { h.vault_id.resize(30); }, false},
      {"kdf_check short", [](VaultHeader& h) { h.kdf_check.resize(62); }, false},
      {"kdf_check not hex", [](VaultHeader& h) { h.kdf_check[0] = ' '; }, false},
      {"nonce short", [](VaultHeader& h) { h.wrapped_mvk.nonce.resize(46); }, false},
      {"ciphertext long", [](VaultHeader& h) { h.wrapped_mvk.ciphertext += "00"; }, false},
      {"bio valid",
       [](VaultHeader& h) {
         h.bio_wrapped_mvk = WrappedKeyHex{seq_hex(0, 24), seq_hex(0, 48)};
       },
       true},
      {"bio nonce short",
       [](VaultHeader& h) {
         h.bio_wrapped_mvk = WrappedKeyHex{seq_hex(0, 23), seq_hex(0, 48)};
       },
       false},
      {"bio ciphertext not hex",
       [](VaultHeader& h) {
         h.bio_wrapped_mvk = WrappedKeyHex{seq_hex(0, 24), std::string(96, 'x')};
       },
       false},
  };
  for (const auto& c : cases) {
    VaultHeader h = fixture();
    c.edit(h);
    auto r = check_header(h);
    EXPECT_EQ(r.has_value(), c.ok) << c.what;
    if (!r) {
      EXPECT_EQ(r.error(), K::corrupted) << c.what;
    }
  }
}

// Builds the expected bytes by hand so that the layout is not checked against the encoder itself.
// Changing this layout would stop existing wrapped keys from opening, because the same bytes must
// be supplied when unwrapping.
TEST(FormatsHeader, AssociatedDataMatchesHandBuiltBytes) {
  std::vector<std::uint8_t> want;
  for (char c : std::string_view("WF1-HDR")) want.push_back(static_cast<std::uint8_t>(c));
  want.insert(want.end(), {0x01, 0x01, 0x01});
  // The four 32-bit numbers are little-endian: 262144 is 0x00040000 and becomes 0, 0, 4, 0.
  want.insert(want.end(), {19, 0, 0, 0});  // version
  want.insert(want.end(), {0, 0, 4, 0});   // 262144
  want.insert(want.end(), {3, 0, 0, 0});   // t_cost
  want.insert(want.end(), {1, 0, 0, 0});   // p_cost
  // The salt and the vault id each follow a one-byte length. The total is 7 + 3 + 4 * 4 + 1 + 16 +
  // 1 + 16 = 60.
  want.push_back(16);
  for (int i = 0; i < 16; ++i) want.push_back(static_cast<std::uint8_t>(0x10 + i));
  want.push_back(16);
  for (int i = 0; i < 16; ++i) want.push_back(static_cast<std::uint8_t>(i));
  ASSERT_EQ(want.size(), 60u);

  auto ad = header_associated_data(fixture());
  ASSERT_TRUE(ad);
  EXPECT_EQ(*ad, want);

  // Case of the hexadecimal does not change the bytes.
  VaultHeader upper = fixture();
  upper.vault_id = "000102030405060708090A0B0C0D0E0F";
  EXPECT_EQ(header_associated_data(upper), want);

  VaultHeader other = fixture();
  // Values that check_header would refuse are still encoded, so the limits are not applied here.
  // Distinct bytes in each number reveal a wrong byte order: the suite is at offset 8, version at
  // 10 to 13 and m_cost_kib at 14 to 17.
  other.cipher_suite = 7;
  other.kdf.version = 0x01020304;
  other.kdf.m_cost_kib = 0xa1b2c3d4;
  auto ad2 = header_associated_data(other);
  ASSERT_TRUE(ad2);
  EXPECT_EQ((*ad2)[8], 7);
  EXPECT_EQ(std::vector<std::uint8_t>(ad2->begin() + 10, ad2->begin() + 18),
            (std::vector<std::uint8_t>{4, 3, 2, 1, 0xd4, 0xc3, 0xb2, 0xa1}));
}

TEST(FormatsHeader, AssociatedDataRefusals) {
  struct Case {
    const char* what;
    std::function<void(VaultHeader&)> edit;
    K want;
  };
  // The hexadecimal is judged before the algorithm here, the reverse of check_header, as the last
  // case shows. 512 digits make 256 bytes, one more than the single length byte can express.
  const Case cases[] = {
      {"salt not hex", [](VaultHeader& h) { h.kdf.salt = "0g"; }, K::corrupted},
      {"vault_id odd", [](VaultHeader& h) { h.vault_id = "abc"; }, K::corrupted},
      {"salt of 256 bytes", [](VaultHeader& h) { h.kdf.salt = std::string(512, 'a'); },
       K::corrupted},
      {"algorithm", [](VaultHeader& h) { h.kdf.algorithm = "scrypt"; }, K::unsupported_version},
      {"bad hex before algorithm",
       [](VaultHeader& h) {
         h.kdf.algorithm = "scrypt";
         h.vault_id = "x";
       },
       K::corrupted},
  };
  for (const auto& c : cases) {
    VaultHeader h = fixture();
    c.edit(h);
    auto ad = header_associated_data(h);
    ASSERT_FALSE(ad) << c.what;
    EXPECT_EQ(ad.error(), c.want) << c.what;
  }
  VaultHeader longest = fixture();
  // 510 digits are 255 bytes, the largest salt that fits. Its length byte is at offset 26, after 7
  // + 3 + 16 bytes.
  longest.kdf.salt = std::string(510, 'a');
  auto ad = header_associated_data(longest);
  ASSERT_TRUE(ad);
  EXPECT_EQ((*ad)[26], 255);
}

// Shows why the header is bound to the wrapped key: a changed cost that is still within the limits
// gets past check_header, and only the associated data exposes it.
TEST(FormatsHeader, ChangedCostPassesCheckButNoLongerOpensTheWrappedKey) {
  const VaultHeader h = fixture();
  crypto::Key kek, mvk;
  kek.data()[0] = 1;
  mvk.data()[0] = 2;
  auto ad = header_associated_data(h);
  ASSERT_TRUE(ad);
  auto wrapped = crypto::wrap_key(kek, mvk, *ad);
  ASSERT_TRUE(wrapped);
  // Proves that the key opens with unchanged data, so the later failures come from the header
  // change alone.
  ASSERT_TRUE(crypto::unwrap_key(kek, *wrapped, *ad));

  VaultHeader changed = h;
  // One below the fixture's 262144 and well above the minimum of 65536, so the range check cannot
  // catch it.
  changed.kdf.m_cost_kib = 262143;
  EXPECT_TRUE(check_header(changed));
  auto ad2 = header_associated_data(changed);
  ASSERT_TRUE(ad2);
  auto r = crypto::unwrap_key(kek, *wrapped, *ad2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), crypto::CryptoError::authentication);

  VaultHeader other_vault = h;
  // The same holds for the vault id: a key wrapped for one vault does not open under the header of
  // another.
  other_vault.vault_id = seq_hex(0x01, 16);
  EXPECT_FALSE(crypto::unwrap_key(kek, *wrapped, *header_associated_data(other_vault)));
}

TEST(FormatsHeader, ReadHeaderReportsEachStage) {
  TempDir dir;
  auto missing = read_header(dir / "vault.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), K::storage);
  // The underlying system error must survive, so that a caller can tell a missing header from one
  // that cannot be read; the directory case below must give a different code.
  EXPECT_EQ(missing.error().io_error(), std::errc::no_such_file_or_directory);

  std::filesystem::create_directory(dir / "adir");
  auto directory = read_header(dir / "adir");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), K::storage);
  EXPECT_NE(directory.error().io_error(), std::errc::no_such_file_or_directory);

  struct Case {
    std::string text;
    // Empty means the read must succeed and match the fixture.
    std::optional<K> want;
  };
  VaultHeader t1 = fixture();
  t1.kdf.t_cost = 1;
  VaultHeader short_salt = fixture();
  short_salt.kdf.salt.resize(30);
  // Covers what follows once the file's bytes are in hand: decoding first, then the checks. A
  // short salt or a t_cost of 1 still decodes, so those two show that read_header applies
  // check_header's rules itself.
  const Case cases[] = {
      {kFixtureText, std::nullopt},
      {"{\"format\": \"WF1\"}", K::codec},
      {"", K::codec},
      {serialize_header(t1), K::unsupported_version},
      {serialize_header(short_salt), K::corrupted},
  };
  for (const auto& c : cases) {
    write_text(dir / "vault.json", c.text);
    auto h = read_header(dir / "vault.json");
    if (!c.want) {
      ASSERT_TRUE(h) << c.text;
      expect_same(*h, fixture());
    } else {
      ASSERT_FALSE(h) << c.text;
      EXPECT_EQ(h.error(), *c.want) << c.text;
    }
  }
}

TEST(FormatsHeader, WriteHeaderReplacesVaultJson) {
  TempDir dir;
  // Neither directory exists yet, so write_header has to create both levels.
  const auto vault_dir = dir / "nested" / "vault";
  VaultHeader h = fixture();
  ASSERT_TRUE(write_header(vault_dir, h));
  EXPECT_EQ(read_text(vault_dir / "vault.json"), kFixtureText);
  struct stat st {};
  ASSERT_EQ(::stat((vault_dir / "vault.json").c_str(), &st), 0);
  // The whole mode is compared, so any access for group or others fails the test.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  h.bio_wrapped_mvk = WrappedKeyHex{seq_hex(0xa0, 24), seq_hex(0xc0, 48)};
  ASSERT_TRUE(write_header(vault_dir, h));
  auto back = read_header(vault_dir / "vault.json");
  ASSERT_TRUE(back);
  expect_same(*back, h);
  // After two writes only vault.json may remain, with no temporary file left beside it.
  EXPECT_EQ(testutil::entries(vault_dir), std::set<std::string>{"vault.json"});
}

TEST(FormatsHeader, WriteHeaderRefusesTextThatWouldNotReadBack) {
  TempDir dir;
  // Puts a good header in place first, so the end of the test can show that the refused write left
  // it untouched.
  ASSERT_TRUE(write_header(dir.path(), fixture()));
  VaultHeader bad = fixture();
  // The byte 0xff cannot occur in valid UTF-8, so a JSON text holding it would not parse again.
  bad.format = "WF\xff";
  auto r = write_header(dir.path(), bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), K::codec);
  EXPECT_EQ(read_text(dir / "vault.json"), kFixtureText);
}

}  // namespace
}  // namespace wf::vault

// One-time codes: RFC 6238 vectors, Base32, percent-decoding and setup texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wf/crypto/totp.hpp"

namespace wf::crypto {
namespace {

// The RFC's seeds, Base32-encoded: 20, 32 and 64 bytes of repeated "1234567890".
constexpr std::string_view kSeed1 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
constexpr std::string_view kSeed256 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====";
constexpr std::string_view kSeed512 =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3T"
    "QOJQGEZDGNA=";

std::string as_text(const SecretBytes& b) {
  return std::string(b.begin(), b.end());
}

std::string code_at(std::string_view setup_text, std::uint64_t t) {
  auto setup = parse_totp_setup(setup_text);
  if (!setup) return "<parse failed>";
  auto code = generate_totp(*setup, t);
  if (!code) return "<generate failed>";
  return code->str();
}

TEST(TotpRfc6238, AppendixBVectorsThroughSetupLinks) {
  struct Case {
    std::uint64_t t;
    std::string_view algorithm;
    std::string_view code;
  };
  const Case cases[] = {
      {59, "SHA1", "94287082"},
      {59, "SHA256", "46119246"},
      {59, "SHA512", "90693936"},
      {1111111109, "SHA1", "07081804"},
      {1111111109, "SHA256", "68084774"},
      {1111111109, "SHA512", "25091201"},
      {1111111111, "SHA1", "14050471"},
      {1111111111, "SHA256", "67062674"},
      {1111111111, "SHA512", "99943326"},
      {1234567890, "SHA1", "89005924"},
      {1234567890, "SHA256", "91819424"},
      {1234567890, "SHA512", "93441116"},
      {2000000000, "SHA1", "69279037"},
      {2000000000, "SHA256", "90698825"},
      {2000000000, "SHA512", "38618901"},
      {20000000000, "SHA1", "65353130"},
      {20000000000, "SHA256", "77737706"},
      {20000000000, "SHA512", "47863826"},
  };
  for (const auto& c : cases) {
    const std::string_view seed =
        c.algorithm == "SHA1" ? kSeed1 : (c.algorithm == "SHA256" ? kSeed256 : kSeed512);
    const std::string base = "otpauth://totp/RFC:test?secret=" + std::string(seed) +
                             "&algorithm=" + std::string(c.algorithm) + "&period=30";
    EXPECT_EQ(code_at(base + "&digits=8", c.t), c.code) << c.algorithm << " at " << c.t;
    // Six digits are the last six of the eight-digit code.
    EXPECT_EQ(code_at(base + "&digits=6", c.t), c.code.substr(2)) << c.algorithm << " at " << c.t;
  }
}

TEST(TotpRfc6238, BareSecretUsesSha1SixDigitsThirtySeconds) {
  auto setup = parse_totp_setup(kSeed1);
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->algorithm, TotpAlgorithm::sha1);
  EXPECT_EQ(setup->digits, 6u);
  EXPECT_EQ(setup->period, 30u);
  EXPECT_FALSE(setup->issuer);
  EXPECT_FALSE(setup->account);
  EXPECT_EQ(as_text(setup->secret), "12345678901234567890");
  EXPECT_EQ(code_at(kSeed1, 59), "287082");
}

TEST(TotpGenerate, DigitLimitsAndCountdown) {
  auto setup = parse_totp_setup(kSeed1);
  ASSERT_TRUE(setup);
  setup->digits = 9;
  auto nine = generate_totp(*setup, 59);
  ASSERT_TRUE(nine);
  EXPECT_EQ(nine->size(), 9u);
  // 10^10 does not fit 32 bits: the setup parses but no code can be made.
  setup->digits = 10;
  EXPECT_FALSE(generate_totp(*setup, 59));
  setup->digits = 6;
  setup->period = 0;
  EXPECT_FALSE(generate_totp(*setup, 59));

  setup->period = 30;
  EXPECT_EQ(totp_seconds_remaining(*setup, 0), 30u);
  EXPECT_EQ(totp_seconds_remaining(*setup, 60), 30u);
  EXPECT_EQ(totp_seconds_remaining(*setup, 59), 1u);
  EXPECT_EQ(totp_seconds_remaining(*setup, 61), 29u);
  // The step changes exactly at the period boundary.
  EXPECT_EQ(code_at(kSeed1, 30), code_at(kSeed1, 59));
  EXPECT_NE(code_at(kSeed1, 59), code_at(kSeed1, 60));
}

TEST(TotpBase32, DecodeTable) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> out;  // nothing: the decode fails
  };
  const Case cases[] = {
      {"", ""},
      {"MY======", "f"},
      {"MZXQ====", "fo"},
      {"MZXW6===", "foo"},
      {"MZXW6YQ=", "foob"},
      {"MZXW6YTB", "fooba"},
      {"MZXW6YTBOI======", "foobar"},
      {"MZXW6", "foo"},  // padding is optional
      {"mzxw6ytboi", "foobar"},
      {"MzXw6YtBoI", "foobar"},
      {"mzxw 6ytb-oi", "foobar"},
      {" MZ\tXW\r\n6Y TB OI== ", "foobar"},
      {"=M=Z=X=W=6=", "foo"},
      {"A", ""},  // five zero bits: no byte, nothing left over
      {"AA", std::string_view("\0", 1)},
      {"MZXW7", std::nullopt},  // the unused last bit is set
      {"AB", std::nullopt},
      {"MZXW1", std::nullopt},  // "0", "1", "8" and "9" are not in the alphabet
      {"MZXW0", std::nullopt},
      {"MZXW8", std::nullopt},
      {"MZ_XW6", std::nullopt},
      {"MZ.XW6", std::nullopt},
      {"MZXW6\xC2\xA0", std::nullopt},  // only ASCII separators are skipped
  };
  for (const auto& c : cases) {
    auto got = base32_decode(c.in);
    if (c.out) {
      ASSERT_TRUE(got) << "'" << c.in << "'";
      EXPECT_EQ(as_text(*got), *c.out) << "'" << c.in << "'";
    } else {
      EXPECT_FALSE(got) << "'" << c.in << "'";
    }
  }
}

std::string link(std::string_view query) {
  return "otpauth://totp/ACME:alice?" + std::string(query);
}

TEST(TotpSetupParse, RefusedTexts) {
  const std::string refused[] = {
      "",
      "   \t\n",
      "not base32!",
      "====",  // decodes to nothing
      "AB",    // non-zero left-over bits
      "otpauth://",
      "otpauth://totp",
      "otpauth://hotp/ACME:alice?secret=JBSWY3DPEHPK3PXP",
      "otpauth://totpx/ACME:alice?secret=JBSWY3DPEHPK3PXP",
      "otpauth:///ACME:alice?secret=JBSWY3DPEHPK3PXP",
      "otpauth://totp/ACME:alice",
      link("issuer=ACME"),
      link("secret="),
      link("secret=%3D%3D"),
      link("secret=JBSWY3DPEHPK3PX1"),
      link("secret=JBSWY3DPEHPK3PXP&algorithm=MD5"),
      link("secret=JBSWY3DPEHPK3PXP&algorithm=SHA-1"),
      link("secret=JBSWY3DPEHPK3PXP&algorithm="),
      link("secret=JBSWY3DPEHPK3PXP&digits=5"),
      link("secret=JBSWY3DPEHPK3PXP&digits=11"),
      link("secret=JBSWY3DPEHPK3PXP&digits=4294967296"),
      link("secret=JBSWY3DPEHPK3PXP&digits=4294967302"),
      link("secret=JBSWY3DPEHPK3PXP&digits=+"),
      link("secret=JBSWY3DPEHPK3PXP&digits=-6"),
      link("secret=JBSWY3DPEHPK3PXP&digits=6x"),
      link("secret=JBSWY3DPEHPK3PXP&digits=%206"),
      link("secret=JBSWY3DPEHPK3PXP&digits"),
      link("secret=JBSWY3DPEHPK3PXP&period=4"),
      link("secret=JBSWY3DPEHPK3PXP&period=301"),
      link("secret=JBSWY3DPEHPK3PXP&period=0"),
      link("secret=JBSWY3DPEHPK3PXP&period=18446744073709551616"),
      link("secret=JBSWY3DPEHPK3PXP&period=30.0"),
      // A malformed member fails the link even when a later one would be fine.
      link("secret=JBSWY3DPEHPK3PXP&digits=x&digits=6"),
      // A raw "+" in a value is a space.
      link("secret=JBSWY3DPEHPK3PXP&period=+30"),
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_totp_setup(text)) << "'" << text << "'";
}

TEST(TotpSetupParse, AcceptedLinks) {
  struct Case {
    std::string text;
    std::optional<std::string_view> issuer;
    std::optional<std::string_view> account;
    TotpAlgorithm algorithm;
    std::uint32_t digits;
    std::uint64_t period;
    std::string_view secret;
  };
  const Case cases[] = {
      {"otpauth://totp/Example:alice@example.com?secret=MZXW6YTBOI&issuer=Example", "Example",
       "alice@example.com", TotpAlgorithm::sha1, 6, 30, "foobar"},
      // Scheme and type in capitals; query keys in any case.
      {"OTPAUTH://TOTP/x?SECRET=MZXW6YTBOI&Digits=8&PERIOD=60&AlGoRiThM=sha512", std::nullopt, "x",
       TotpAlgorithm::sha512, 8, 60, "foobar"},
      // The query's issuer replaces the label's; the label's account stays.
      {"otpauth://totp/Label%20Co:%20bob%20?secret=MZXW6YTBOI&issuer=Query+Co", "Query Co", "bob",
       TotpAlgorithm::sha1, 6, 30, "foobar"},
      // Only the first colon splits; "+" is a space; both sides are trimmed.
      {"otpauth://totp/+ACME+Co+:+a:b+?secret=MZXW6YTBOI", "ACME Co", "a:b", TotpAlgorithm::sha1, 6,
       30, "foobar"},
      // An encoded colon splits too, since the label is decoded first.
      {"otpauth://totp/ACME%3Aeve?secret=MZXW6YTBOI", "ACME", "eve", TotpAlgorithm::sha1, 6, 30,
       "foobar"},
      {"otpauth://totp/?secret=MZXW6YTBOI", std::nullopt, "", TotpAlgorithm::sha1, 6, 30, "foobar"},
      // A later secret replaces an earlier one; unknown and empty keys are ignored.
      {"otpauth://totp/a?secret=AAAA&&=x&image=http://x&secret=mzxw-6ytb-oi&flag", std::nullopt,
       "a", TotpAlgorithm::sha1, 6, 30, "foobar"},
      {"otpauth://totp/a?secret=MZXW6YTBOI&algorithm=%20sha256%09&digits=%2B10&period=%2B300",
       std::nullopt, "a", TotpAlgorithm::sha256, 10, 300, "foobar"},
      {"otpauth://totp/a?secret=MZXW6YTBOI&digits=006&period=5", std::nullopt, "a",
       TotpAlgorithm::sha1, 6, 5, "foobar"},
      // Ranges are checked once every member is read.
      {"otpauth://totp/a?secret=MZXW6YTBOI&digits=5&digits=7", std::nullopt, "a",
       TotpAlgorithm::sha1, 7, 30, "foobar"},
      // An empty issuer member is an issuer of no characters, not none.
      {"otpauth://totp/ACME:a?secret=MZXW6YTBOI&issuer=", "", "a", TotpAlgorithm::sha1, 6, 30,
       "foobar"},
      // Undecodable label bytes are replaced, not refused.
      {"otpauth://totp/%FFx?secret=MZXW6YTBOI", std::nullopt, "\xEF\xBF\xBDx", TotpAlgorithm::sha1,
       6, 30, "foobar"},
      // Surrounding white space, Unicode included, is trimmed first.
      {"\xC2\xA0 otpauth://totp/a?secret=MZXW6YTBOI \xE3\x80\x80\n", std::nullopt, "a",
       TotpAlgorithm::sha1, 6, 30, "foobar"},
  };
  for (const auto& c : cases) {
    auto s = parse_totp_setup(c.text);
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->issuer, c.issuer) << c.text;
    EXPECT_EQ(s->account, c.account) << c.text;
    EXPECT_EQ(s->algorithm, c.algorithm) << c.text;
    EXPECT_EQ(s->digits, c.digits) << c.text;
    EXPECT_EQ(s->period, c.period) << c.text;
    EXPECT_EQ(as_text(s->secret), c.secret) << c.text;
  }
}

TEST(TotpSetupParse, BareSecretsInAnyCaseAndGrouping) {
  const std::string_view forms[] = {
      "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ",
      "gezd gnbv gy3t qojq gezd gnbv gy3t qojq",
      "gezd-gnbv-gy3t-qojq-gezd-gnbv-gy3t-qojq",
      "  GEZDGNBVGY3TQOJQ\nGEZDGNBVGY3TQOJQ==== \t",
  };
  for (const auto f : forms) {
    auto s = parse_totp_setup(f);
    ASSERT_TRUE(s) << f;
    EXPECT_EQ(as_text(s->secret), "12345678901234567890") << f;
  }
  // Text that merely starts like a link is read as a (failing) bare secret.
  EXPECT_FALSE(parse_totp_setup("otpauth:/totp/a?secret=MZXW6YTBOI"));
  EXPECT_EQ(to_string(TotpAlgorithm::sha1), "SHA1");
  EXPECT_EQ(to_string(TotpAlgorithm::sha256), "SHA256");
  EXPECT_EQ(to_string(TotpAlgorithm::sha512), "SHA512");
}

}  // namespace
}  // namespace wf::crypto

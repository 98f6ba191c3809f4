// The text module every reader, trimmer, validator and decoder shares.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wf/crypto/escape.hpp"
#include "wf/crypto/secret.hpp"
#include "wf/crypto/text.hpp"

namespace wf::crypto {
namespace {

std::string shown(std::string_view s) {
  return testing::PrintToString(std::string(s));
}

TEST(Utf8, DecodeAtTakesWellFormedSequencesAndTheLongestPrefixOfBadOnes) {
  using utf8::kReplacement;
  const struct {
    std::string_view bytes;
    char32_t cp;
    std::size_t length;
    bool ok;
  } cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"\xE2\x82\xAC", U'\u20AC', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\xED\x9F\xBF", U'\uD7FF', 3, true},
      {"\x80", kReplacement, 1, false},              // stray continuation
      {"\xC0\x80", kReplacement, 1, false},          // overlong lead
      {"\xC0\xAF", kReplacement, 1, false},          // overlong "/"
      {"\xE0\x80\x80", kReplacement, 1, false},      // overlong three-byte form
      {"\xED\xA0\x80", kReplacement, 1, false},      // encoded surrogate
      {"\xF4\x90\x80\x80", kReplacement, 1, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kReplacement, 1, false},  // impossible lead
      {"\xFF", kReplacement, 1, false},
      {"\xC3", kReplacement, 1, false},          // truncated
      {"\xE2\x82", kReplacement, 2, false},      // truncated
      {"\xE2\x82\x41", kReplacement, 2, false},  // cut short by ASCII
      {"\xF0\x9F\x98", kReplacement, 3, false},
  };
  for (const auto& c : cases) {
    const utf8::Step st = utf8::decode_at(c.bytes, 0);
    EXPECT_EQ(st.code_point, c.cp) << shown(c.bytes);
    EXPECT_EQ(st.length, c.length) << shown(c.bytes);
    EXPECT_EQ(st.ok, c.ok) << shown(c.bytes);
    EXPECT_EQ(utf8::valid(c.bytes), c.ok) << shown(c.bytes);
  }
  EXPECT_TRUE(utf8::valid("plain \xC3\xA9 \xF0\x9F\x94\x91"));
  EXPECT_EQ(utf8::length("a\xC3\xA9\xF0\x9F\x94\x91"), 3u);
}

TEST(Utf8, PerByteDecodingNeverHidesAnAsciiByte) {
  std::u32string out;
  utf8::for_each_per_byte("a\xE2\x82z\xF0\x9F\x98\x80", [&](char32_t c) { out.push_back(c); });
  EXPECT_EQ(out,
            (std::u32string{U'a', utf8::kReplacement, utf8::kReplacement, U'z', U'\U0001F600'}));
}

TEST(Utf8, LossyDecodingReplacesEachIllFormedPartOnce) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated sequence is one replacement; a bad continuation starts over.
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x94"
       "\xC3\xA9",
       "\xEF\xBF\xBD\xC3\xA9"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
  };
  for (const auto& c : cases) {
    const std::string out = utf8::lossy(c.in);
    EXPECT_EQ(out, c.out) << shown(c.in);
    EXPECT_GE(out.capacity(), 3 * c.in.size()) << "a reallocation would leave a copy behind";
  }
}

TEST(Text, WhiteSpaceSets) {
  const struct {
    char32_t c;
    bool unicode;
    bool ascii;
  } cases[] = {
      {U' ', true, true},       {U'\t', true, true},       {U'\n', true, true},
      {U'\v', true, true},      {U'\f', true, true},       {U'\r', true, true},
      {U'\u0085', true, false}, {U'\u00A0', true, false},  {U'\u1680', true, false},
      {U'\u2000', true, false}, {U'\u200A', true, false},  {U'\u2028', true, false},
      {U'\u2029', true, false}, {U'\u202F', true, false},  {U'\u205F', true, false},
      {U'\u3000', true, false}, {U'\u200B', false, false},  // zero-width space is not white space
      {U'\x1F', false, false},  {U'x', false, false},      {U'\uFEFF', false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_space(c.c), c.unicode) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(is_space(c.c, Spaces::ascii), c.ascii) << static_cast<std::uint32_t>(c.c);
  }
}

TEST(Text, TrimTable) {
  const struct {
    std::string_view in;
    Spaces set;
    std::string_view both;
    std::string_view start;
  } cases[] = {
      {"", Spaces::unicode, "", ""},
      {" \t\r\n", Spaces::unicode, "", ""},
      {"  a b  ", Spaces::unicode, "a b", "a b  "},
      {"\xC2\xA0 Bank \t", Spaces::unicode, "Bank", "Bank \t"},
      {"\xE3\x80\x80x\xE2\x80\xAF", Spaces::unicode, "x", "x\xE2\x80\xAF"},
      {"\xC2\x85x\xC2\x85", Spaces::unicode, "x", "x\xC2\x85"},
      {"\xE2\x80\x8Bx\xE2\x80\x8B", Spaces::unicode, "\xE2\x80\x8Bx\xE2\x80\x8B",
       "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"x\xF0\x9F\x98\x80 ", Spaces::unicode, "x\xF0\x9F\x98\x80", "x\xF0\x9F\x98\x80 "},
      // Ill-formed bytes are never white space, whatever they would spell.
      {" \xC0\xA0x\xC0\xA0 ", Spaces::unicode, "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0 "},
      {" \x80 ", Spaces::unicode, "\x80", "\x80 "},
      {" \xA0", Spaces::unicode, "\xA0", "\xA0"},
      // The ASCII set leaves Unicode's other white space alone.
      {"\xC2\xA0 x \t", Spaces::ascii, "\xC2\xA0 x", "\xC2\xA0 x \t"},
      {"\v\fx\r\n", Spaces::ascii, "x", "x\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in, c.set), c.both) << shown(c.in);
    EXPECT_EQ(trim_start(c.in, c.set), c.start) << shown(c.in);
  }
}

TEST(Text, EqualsAsciiNocase) {
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},       {"Secret", "sECRET", true},      {"otpauth://", "OTPAUTH://", true},
      {"@", "`", false},  // neighbours of the letters are not letters
      {"[", "{", false},    {"\xC3\xA9", "\xC3\x89", false},  // only ASCII letters fold
      {"ab", "abc", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ascii_nocase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(Text, PercentDecodeTables) {
  const struct {
    std::string_view in;
    std::string_view lenient;                // setup links
    std::optional<std::string_view> strict;  // URI paths
  } cases[] = {
      {"plain", "plain", "plain"},
      {"%41%62c", "Abc", "Abc"},
      {"a+b", "a b", "a+b"},
      {"%2B", "+", "+"},
      {"%20x%20", " x ", " x "},
      {"%", "%", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"50%", "50%", std::nullopt},
      {"%zz1", "%zz1", std::nullopt},
      {"%%41", "%A", std::nullopt},
      {"%4g", "%4g", std::nullopt},
      {"a%00b", std::string_view("a\0b", 3), std::nullopt},  // an escaped NUL ends a path
      {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD", "\xFF"},
      {"%E2%82", "\xEF\xBF\xBD", "\xE2\x82"},  // a cut-off sequence is one replacement
      {"%E2%82x", "\xEF\xBF\xBDx", "\xE2\x82x"},
      {"%C3(", "\xEF\xBF\xBD(", "\xC3("},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xED\xA0\x80"},  // a surrogate
      {"%C0%80", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xC0\x80"},                     // overlong
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"/a%2Fb", "/a/b", "/a/b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.in), c.lenient) << shown(c.in);
    EXPECT_EQ(percent_decode_strict(c.in), c.strict) << shown(c.in);
  }
}

TEST(Text, HexIntoFixedBuffers) {
  const struct {
    std::string_view text;
    std::optional<std::array<std::uint8_t, 2>> bytes;
  } cases[] = {
      {"00ff", std::array<std::uint8_t, 2>{0x00, 0xff}},
      {"A0b1", std::array<std::uint8_t, 2>{0xa0, 0xb1}},
      {"a0b", std::nullopt},    // too short
      {"a0b1c", std::nullopt},  // too long
      {"a0g1", std::nullopt},
      {"a0 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 2> out{};
    const bool ok = from_hex_into(out, c.text);
    EXPECT_EQ(ok, c.bytes.has_value()) << c.text;
    if (ok && c.bytes) {
      EXPECT_EQ(out, *c.bytes) << c.text;
    }
  }
  EXPECT_EQ(to_hex(std::array<std::uint8_t, 3>{0x01, 0xab, 0xff}), "01abff");
  EXPECT_EQ(from_hex("01ABff"), (std::vector<std::uint8_t>{0x01, 0xab, 0xff}));
  EXPECT_FALSE(from_hex("abc"));
}

TEST(Text, EqualConstantTime) {
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"token", "token", true},
      {"token", "tokeN", false},
      {"token", "Token", false},
      {"token", "token!", false},  // a prefix is not equal
      {"token!", "token", false},
      {"", "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(equal_constant_time(c.a, c.b), c.equal) << c.a << "/" << c.b;
}

TEST(Text, EscapeControlsTable) {
  const struct {
    std::string_view in;
    std::string_view one_line;
    std::string_view keep_newlines;
  } cases[] = {
      {"plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
       "plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\nb\r\tc", "a\\nb\\r\\tc", "a\nb\\r\\tc"},
      {"\x1b]52;c;x\x07", "\\x1b]52;c;x\\x07", "\\x1b]52;c;x\\x07"},
      {std::string_view("a\0b\x7f", 4), "a\\x00b\\x7f", "a\\x00b\\x7f"},
      {"\xC2\x85\xC2\x9B"
       "2J",
       "\\u0085\\u009b2J", "\\u0085\\u009b2J"},  // C1
      // A backslash of its own can not pass for an escape.
      {"C:\\x1b\\", "C:\\\\x1b\\\\", "C:\\\\x1b\\\\"},
      // Bidi marks, embeddings and isolates, and the line and paragraph separators.
      {"\xE2\x80\xAEgpj.exe", "\\u202egpj.exe", "\\u202egpj.exe"},
      {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
       "\\u202a\\u2066\\u2069\\u200e\\u200f\\u061c", "\\u202a\\u2066\\u2069\\u200e\\u200f\\u061c"},
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\u2028b\\u2029", "a\\u2028b\\u2029"},
      // Ill-formed parts, one replacement each.
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"x\xE2\x82", "x\xEF\xBF\xBD", "x\xEF\xBF\xBD"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_controls(c.in, false), c.one_line) << shown(c.in);
    EXPECT_EQ(escape_controls(c.in, true), c.keep_newlines) << shown(c.in);
  }
  // The worst case fits the buffer reserved up front: nothing reallocates.
  const std::string controls(64, '\x01');
  const std::string out = escape_controls(controls, false);
  EXPECT_EQ(out.size(), 4 * controls.size());
  EXPECT_GE(out.capacity(), 4 * controls.size());
}

}  // namespace
}  // namespace wf::crypto

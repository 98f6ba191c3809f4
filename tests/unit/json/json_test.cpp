#include <gtest/gtest.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>

#include <cmath>
#include <string>
#include <vector>

#include "wf/crypto/secret.hpp"
#include "wf/crypto/text.hpp"
#include "wf/json.hpp"

namespace wf::json {
namespace {

TEST(Json, ParsesAndKeepsMemberOrderAndExactIntegers) {
  auto v = parse(
      R"( {"b": 18446744073709551615, "a": -9223372036854775808, "c": [1.5, null, true, "x\u00e9"]} )");
  ASSERT_TRUE(v.has_value()) << v.error().message;
  const auto& obj = v->as_object();
  ASSERT_EQ(obj.size(), 3u);
  EXPECT_EQ(obj[0].first, "b");
  EXPECT_EQ(obj[0].second.as_uint(), 18446744073709551615ull);
  EXPECT_EQ(obj[1].second.as_int(), INT64_MIN);
  EXPECT_EQ(to_string(*v),
            R"({"b":18446744073709551615,"a":-9223372036854775808,"c":[1.5,null,true,"xé"]})");
}

TEST(Json, RefusesMalformedInput) {
  const char* cases[] = {
      R"({"a":1,"a":2})",  // duplicate member
      R"({"a":1} x)",      // trailing bytes
      R"({"a":1}{})",      // two values
      "\"\xff\"",          // invalid UTF-8
      "",                  // empty
      "[1,]",              // trailing comma
      "NaN",
      R"(["\udc00"])",        // lone low surrogate
      R"({"\udfff": 1})",     // ... in a key
      R"(["\ud800"])",        // lone high surrogate
      R"(["\ud800\u0041"])",  // high followed by a non-surrogate
      R"(["\udc00\ud800"])",  // the pair in the wrong order
  };
  for (const char* c : cases) EXPECT_FALSE(parse(c).has_value()) << c;
  EXPECT_FALSE(parse(std::string_view("{}\0", 3)).has_value());
  // Duplicates in a large object are found through the hashed path too.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":0,";
  EXPECT_TRUE(parse(big + "\"z\":1}").has_value());
  EXPECT_FALSE(parse(big + "\"k3\":1}").has_value());
}

// The parse checks the encoding up front and skips the reader's own check; the
// two must agree on every short sequence, wherever it falls against the
// eight-byte steps of the up-front check.
TEST(Json, UpFrontEncodingCheckAgreesWithTheReaders) {
  const auto reader_accepts = [](const std::string& s) {
    rapidjson::MemoryStream ms(s.data(), s.size());
    rapidjson::GenericStringBuffer<rapidjson::UTF8<>> sink;
    while (ms.Tell() < s.size()) {
      if (!rapidjson::UTF8<>::Validate(ms, sink)) return false;
    }
    return true;
  };
  std::vector<std::string> seqs;
  for (int a = 0x80; a < 0x100; ++a) {
    for (int b = 0; b < 0x100; ++b) {
      seqs.push_back({static_cast<char>(a), static_cast<char>(b)});
      if (a >= 0xE0) {
        for (int c : {0x00, 0x7F, 0x80, 0xBF, 0xC0}) {
          seqs.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
          if (a >= 0xF0) {
            seqs.push_back(
                {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), '\x80'});
          }
        }
      }
    }
  }
  for (const std::string& seq : seqs) {
    ASSERT_EQ(crypto::utf8::valid(seq), reader_accepts(seq)) << testing::PrintToString(seq);
  }
  for (std::size_t pad = 0; pad < 17; ++pad) {
    const std::string before(pad, 'a');
    EXPECT_FALSE(parse("\"" + before + "\xC0\xAF" + "abcdefghij\"").has_value()) << pad;
    EXPECT_FALSE(parse("\"" + before + "\xE2\x82" + "\"").has_value()) << pad;
    EXPECT_TRUE(parse("\"" + before + "\xE2\x82\xAC" + "abcdefghij\"").has_value()) << pad;
  }
}

// Numbers the reader once converted with undefined behaviour (a zero past the
// fast path) or into NaN (just above the largest double), beside the range edges
// of the integer kinds.
TEST(Json, NumbersAtTheEdgesReadExactly) {
  enum Kind { uint, sint, dbl, refused };
  const struct {
    const char* text;
    Kind kind;
    double value;
  } cases[] = {
      {"0e-23", dbl, 0.0},
      {"-0.0e-30", dbl, -0.0},
      {"0.000000000000000000000000000000", dbl, 0.0},
      {"0e-300", dbl, 0.0},
      {"1e-400", dbl, 0.0},
      {"-1e-400", dbl, -0.0},
      {"0.1", dbl, 0.1},
      {"1.7976931348623157e308", dbl, 1.7976931348623157e308},
      {"1.8e308", refused, 0},
      {"-1.8e308", refused, 0},
      {"1e309", refused, 0},
      {"-0", uint, 0},
      {"4294967296", uint, 4294967296.0},
      {"-2147483649", sint, -2147483649.0},
      {"18446744073709551616", dbl, 18446744073709551616.0},
      {"-9223372036854775809", dbl, -9223372036854775809.0},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    if (c.kind == refused) {
      EXPECT_FALSE(v.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->is_double(), c.kind == dbl) << c.text;
    EXPECT_EQ(v->is_uint(), c.kind == uint) << c.text;
    EXPECT_EQ(v->as_double(), c.value) << c.text;
    EXPECT_EQ(std::signbit(v->as_double()), std::signbit(c.value)) << c.text;
  }
}

TEST(Json, SurrogatePairsDecodeToUtf8) {
  auto v = parse(R"(["\ud83d\ude00", "\ud7ff\ue000"])");
  ASSERT_TRUE(v.has_value()) << v.error().message;
  EXPECT_EQ(v->as_array()[0].as_string(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(v->as_array()[1].as_string(), "\xED\x9F\xBF\xEE\x80\x80");
}

TEST(Json, NestingIsBoundedWithoutExhaustingTheStack) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(256)).has_value());
  auto deep = parse(nested(257));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().message.find("nesting too deep"), std::string::npos);
  // Far past any stack: refused, not a crash.
  EXPECT_FALSE(parse(nested(1'000'000)).has_value());
  EXPECT_FALSE(parse(std::string(1'000'000, '[')).has_value());
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(parse(objects + "1" + std::string(100'000, '}')).has_value());
}

TEST(Json, PrettyFormUsesTwoSpaces) {
  Value v = Value::object({{"a", 1}, {"m", Value(Object{})}, {"l", Value::array({1, 2})}});
  EXPECT_EQ(to_pretty_string(v), "{\n  \"a\": 1,\n  \"m\": {},\n  \"l\": [\n    1,\n    2\n  ]\n}");
}

// Replies are written after text already in the buffer (a script's call) and
// grow it many times over; the text must be the same as the plain writer's.
TEST(Json, AppendingWritesAfterTheTextAndGrowsAsNeeded) {
  const std::string long_text(70'000, 'x');
  Array rows;
  for (int i = 0; i < 2'000; ++i) {
    rows.push_back(Value::object({{"n", i}, {"s", "quote \" \\ tab\t nul\u0001 é"}}));
  }
  const Value cases[] = {Value(nullptr), Value(""), Value(long_text), Value(std::move(rows)),
                         Value::object({{"a", Value::array({1.5, -2, true})}})};
  for (const Value& v : cases) {
    for (const std::string_view before : {std::string_view(), std::string_view("f(1,")}) {
      crypto::WipingText out(before);
      append_to(out, v);
      EXPECT_EQ(out.view(), std::string(before) + to_string(v));
    }
  }
}

}  // namespace
}  // namespace wf::json

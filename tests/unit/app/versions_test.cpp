/*
 * Checks how version texts are parsed and compared and which update documents are accepted.
 * parse_version yields a list of numbers, compare_versions orders two such lists, and
 * read_update_document applies the version rules to a JSON document along with rules for its link.
 * Text that breaks a rule gives an empty optional.
 */
#include "commands/versions.hpp"

#include <gtest/gtest.h>

namespace wf::app::commands {
namespace {

// One to four parts, each of one to eight ASCII digits; leading zeros are dropped. Eight digits at
// most make 99999999, which fits in 32 bits, so nine are refused by length. The last row is a
// full-width digit.
TEST(Versions, ParsingRules) {
  using V = std::vector<std::uint32_t>;
  const struct {
    const char* text;
    std::optional<V> want;
  } cases[] = {
      {"0.1.2", V{0, 1, 2}},        {"1", V{1}},
      {"00.01.02", V{0, 1, 2}},     {"99999999", V{99999999}},
      {"1.2.3.4", V{1, 2, 3, 4}},   {"", std::nullopt},
      {"1.2.3.4.5", std::nullopt},  {"123456789", std::nullopt},
      {"1..2", std::nullopt},       {".1", std::nullopt},
      {"1.", std::nullopt},         {"v1.2", std::nullopt},
      {"1.2.3-beta", std::nullopt}, {" 1", std::nullopt},
      {"１", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
}

TEST(Versions, Comparison) {
  const struct {
    const char *a, *b;
    int want;
  } cases[] = {
      {"0.1.10", "0.1.2", 1},   {"1", "0.9.9", 1},      {"0.1.2.0", "0.1.2", 0},
      {"00.01.02", "0.1.2", 0}, {"0.1.1", "0.1.2", -1}, {"0.1.2.1", "0.1.2", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(*parse_version(c.a), *parse_version(c.b)), c.want)
        << c.a << " vs " << c.b;
  }
}

// Key order is free and notes may be absent or null, but version must be a string that parses and
// the top level must be an object. The \xff row is not valid UTF-8.
TEST(Versions, UpdateDocument) {
  const struct {
    std::string_view text;
    bool readable;
  } cases[] = {
      {R"({"version":"0.2.0","url":"https://updates.wrenfold.org/d","notes":"n"})", true},
      {R"({"url":"https://updates.wrenfold.org/d","version":"1.0"})", true},
      {R"({"version":"0.2.0","url":"https://updates.wrenfold.org/d","notes":null})", true},
      {R"({"version":"0.2.0","url":"http://updates.wrenfold.org/d"})", false},
      {R"({"version":"0.2.0-rc1","url":"https://updates.wrenfold.org/d"})", false},
      {R"({"version":"0.2.0"})", false},
      {R"({"version":2,"url":"https://updates.wrenfold.org/d"})", false},
      {R"([{"version":"0.2.0","url":"https://updates.wrenfold.org/d"}])", false},
      {"{\"version\":\"0.2.0\",\"url\":\"https://updates.wrenfold.org/\xff\"}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_update_document(c.text).has_value(), c.readable) << c.text;
  }
  // The link the page offers to open: the service's own host, plainly written.
  for (const char* url : {
           "https://updates.wrenfold.org/releases/0.2.0",
           "https://updates.wrenfold.org/",
       }) {
    const std::string text = std::string(R"({"version":"0.2.0","url":")") + url + "\"}";
    EXPECT_TRUE(read_update_document(text).has_value()) << url;
  }
  for (const char* url : {
           "https://evil.example/releases",
           "https://updates.wrenfold.org.evil.example/",
           "https://updates.wrenfold.org@evil.example/",
           "https://user@updates.wrenfold.org/",
           "https://updates.wrenfold.org:8443/",
           "https://updates.wrenfold.org",
           "https://UPDATES.wrenfold.org/",
           "https://updates.wrenfold.org\\\\@evil.example/",
           "https:updates.wrenfold.org/",
           "https:///updates.wrenfold.org/",
           "https://updates.wrenfold.org/a b",
           "javascript:alert(1)//https://updates.wrenfold.org/",
       }) {
    // The address is pasted into JSON unescaped, so the row with four backslashes in the source
    // holds two here and one once the JSON is read.
    const std::string text = std::string(R"({"version":"0.2.0","url":")") + url + "\"}";
    EXPECT_FALSE(read_update_document(text).has_value()) << url;
  }
  auto doc = read_update_document(R"({"version":"0.10.1","url":"https://updates.wrenfold.org/d"})");
  ASSERT_TRUE(doc);
  // The version arrives already split into numbers, ready for compare_versions.
  EXPECT_EQ(doc->parts, (std::vector<std::uint32_t>{0, 10, 1}));
  EXPECT_FALSE(doc->notes);
}

}  // namespace
}  // namespace wf::app::commands

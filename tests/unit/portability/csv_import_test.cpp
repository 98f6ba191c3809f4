// The CSV reader and writer, header normalisation, format recognition and row
// building of imports.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "portability/import.hpp"
#include "wf/vault/csv.hpp"

namespace wf::app::portability {
namespace {

using Records = std::vector<std::vector<std::string>>;

// The records read, each cell copied out before the next is asked for. In a
// text without quotes every cell must be a view into it: a copy each is what
// made a file of empty fields cost a hundred times its size.
Records read(std::string_view text) {
  Records out;
  bool open = false;
  const bool plain = !text.contains('"');
  for (vault::CsvReader reader(text); auto cell = reader.next();) {
    if (!open) out.emplace_back();
    const std::string_view v = cell->value;
    if (plain && !v.empty()) {
      EXPECT_TRUE(v.data() >= text.data() && v.data() + v.size() <= text.data() + text.size())
          << "a copy of " << v;
    }
    out.back().emplace_back(v);
    open = !cell->ends_record;
  }
  EXPECT_FALSE(open) << "the last record must end";
  return out;
}

TEST(CsvRead, QuotingLineEndsAndLeftovers) {
  const struct {
    const char* text;
    Records want;
  } cases[] = {
      {"a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
      {"a,b\r\nc\rd\n", {{"a", "b"}, {"c"}, {"d"}}},
      {"a\n\nb", {{"a"}, {""}, {"b"}}},  // blank lines are records; the importer drops them
      {"\"x, \"\"y\"\"\nz\",w\n", {{"x, \"y\"\nz", "w"}}},
      {"a\"b,c\n", {{"a\"b", "c"}}},           // a quote after characters is ordinary
      {"\"x\"y,z\n", {{"xy", "z"}}},           // text straight after a closing quote continues
      {"\"open,\nstill", {{"open,\nstill"}}},  // unterminated: keeps what it collected
      {"\"end\"", {{"end"}}},                  // closing quote at the very end
      {",,\n", {{"", "", ""}}},
      {"", {}},
      {"a,", {{"a", ""}}},
      {"\"\"\"\"", {{"\""}}},
      {"é,\xF0\x9F\x94\x91\n", {{"é", "\xF0\x9F\x94\x91"}}},
      {"\"\"", {}},             // an empty quoted field alone is no record
      {"a,\"\"", {{"a", ""}}},  // but ends one that has cells
      {"\"", {}},
      {"a,\"", {{"a", ""}}},
      {"\"\",x\"\"\r\n", {{"", "x\"\""}}},
      {"\"long, long\",\"s\",\"\"\"\",t", {{"long, long", "s", "\"", "t"}}},
      {"\r\n\r", {{""}, {""}}},
      {"\"a\"\"\"\n", {{"a\""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.want) << c.text;
}

TEST(CsvWrite, QuotesOnlyWhatNeedsIt) {
  const struct {
    const char* value;
    const char* want;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {" spaced ", " spaced "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
  };
  for (const auto& c : cases) {
    crypto::WipingText out;
    vault::append_csv_value(out, c.value);
    EXPECT_EQ(out.view(), c.want);
    // What is written reads back as the value.
    EXPECT_EQ(read(std::string(out.view()) + "\n"), (Records{{c.value}})) << c.value;
  }
}

TEST(ImportHeader, NormalisedCells) {
  EXPECT_EQ(normalise_header_cell("  Login_Password "), "login_password");
  EXPECT_EQ(normalise_header_cell("\xEF\xBB\xBF\xEF\xBB\xBF"
                                  "Folder"),
            "folder");
  EXPECT_EQ(normalise_header_cell("\xC3\x9C"
                                  "RL"),
            "\xC3\xBC"
            "rl");  // Ü
}

TEST(ImportFormat, RecognitionInOrder) {
  const struct {
    const char* header;
    std::string_view format;
  } cases[] = {
      {"folder,name,login_username,login_password,grouping,extra", "Bitwarden"},
      {"Title,Url,Username,Password,OTPAuth", "1Password"},
      {"url,username,password,extra,name,grouping,fav", "LastPass"},
      {"name,url,username,password,note", "Chrome or Edge"},
      {"name,url,username,password", "Chrome or Edge"},
      {"name,url,username,password,note,tags", "Generic CSV"},
      {"a,b", "Generic CSV"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_export(std::string(c.header) + "\n");
    ASSERT_TRUE(parsed) << c.header;
    EXPECT_EQ(parsed->format, c.format) << c.header;
  }
}

struct Row {
  std::string name, username, password, url, notes, totp, folder;
  std::vector<std::string> tags;
  bool operator==(const Row&) const = default;
  friend void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << r.name << "|" << r.username << "|" << r.password << "|" << r.url << "|" << r.notes
        << "|" << r.totp << "|" << r.folder << "|" << r.tags.size() << " tags}";
  }
};

std::vector<Row> rows(const ParsedExport& p) {
  std::vector<Row> out;
  for (const auto& r : p.rows) {
    Row row{r.name.str(),  r.username.str(), r.password.str(), r.url.str(),
            r.notes.str(), r.totp.str(),     r.folder.str(),   {}};
    for (const auto& t : r.tags) row.tags.push_back(t.str());
    out.push_back(std::move(row));
  }
  return out;
}

TEST(ImportRows, ColumnsSkipsAndNames) {
  auto parsed = parse_export(
      "\xEF\xBB\xBF"
      "Folder,email,username,url,password,tags,notes\n"
      "f, mail@x ,user,https://x, pw ,\" a ; b ,; c;\",\n"
      ",,,https://only-url,,,\n"
      ",,,https://named-by-url,pw2,,\n"
      ",u3,ignored,,pw3,,\n"
      ",,,,,,a note\n"
      ",,,\n"
      "\n"
      "short\n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->format, "Generic CSV");
  // "email" comes before "username": it is the username column. No name column.
  EXPECT_EQ(rows(*parsed),
            (std::vector<Row>{
                {"https://x", "mail@x", "pw", "https://x", "", "", "f", {"a", "b", "c"}},
                {"https://named-by-url", "", "pw2", "https://named-by-url", "", "", "", {}},
                {"u3", "u3", "pw3", "", "", "", "", {}},
                {"", "", "", "", "a note", "", "", {}},
            }));
  // Skipped: the url-only row, the commas-only row and "short" (no name column);
  // the blank line is not counted.
  EXPECT_EQ(parsed->skipped, 3u);
}

TEST(ImportRows, NothingToReadIsNotAnExport) {
  for (const char* text : {"", "\n", " \r\n\t\n"}) {
    auto parsed = parse_export(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().code(), "bad_import");
  }
}

TEST(ImportRows, SavedAsLoginOrSecureNote) {
  ImportRow login;
  login.name = crypto::SecretString("Site");
  login.password = crypto::SecretString("pw");
  login.notes = crypto::SecretString("n");
  login.url = crypto::SecretString("https://s");
  login.totp = crypto::SecretString("  ");
  const auto in = row_input(login, std::nullopt);
  EXPECT_EQ(in.item_type, "login");
  ASSERT_EQ(in.fields.size(), 2u);
  EXPECT_EQ(in.fields[0].key, "password");
  EXPECT_EQ(in.fields[1].label, "Website");
  EXPECT_FALSE(in.totp.has_value());
  EXPECT_FALSE(in.folder.has_value());

  ImportRow note;
  note.name = crypto::SecretString("N");
  note.username = crypto::SecretString("me");
  note.notes = crypto::SecretString("text");
  vault::Id folder;
  folder.bytes[0] = 1;
  const auto n = row_input(note, folder);
  EXPECT_EQ(n.item_type, "secure_note");
  ASSERT_EQ(n.fields.size(), 1u);
  EXPECT_EQ(n.fields[0].key, "username");
  EXPECT_EQ(n.folder, folder.hex());
}

}  // namespace
}  // namespace wf::app::portability

// The CSV reader and writer, header normalisation, format recognition and row
// building of imports.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "portability/import.hpp"
#include "portability/staging.hpp"
#include "wf/vault/csv.hpp"

namespace wf::app::portability {
namespace {

using Records = std::vector<std::vector<std::string>>;

// The records read, each cell copied out before the next is asked for. In a
// text without quotes every cell must be a view into it: a copy each is what
// made a file of empty fields cost a hundred times its size.
Records read(std::string_view text) {
  Records out;
  // Tells whether the current record still expects cells, so a new row begins only after a cell
  // that ended one. For "a,b\nc" the cells a and b share a row and c opens the second.
  bool open = false;
  const bool plain = !text.contains('"');
  for (vault::CsvReader reader(text); auto cell = reader.next();) {
    if (!open) out.emplace_back();
    const std::string_view v = cell->value;
    // Empty cells are left out of the check because an empty view need not point into the text.
    if (plain && !v.empty()) {
      EXPECT_TRUE(v.data() >= text.data() && v.data() + v.size() <= text.data() + text.size())
          << "a copy of " << v;
    }
    out.back().emplace_back(v);
    open = !cell->ends_record;
  }
  // Holds without a final line end too: the reader has to mark the last cell of "a," as ending its
  // record.
  EXPECT_FALSE(open) << "the last record must end";
  return out;
}

TEST(CsvRead, QuotingLineEndsAndLeftovers) {
  // A line feed, a carriage return and the pair of them each end one record, so "a,b\r\nc\rd\n"
  // gives three. A trailing comma adds an empty cell, while a line end at the very end adds no
  // record.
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

// Commas, quotes and line ends call for quoting, and spaces do not; quotes inside are doubled. The
// read-back adds a newline because an empty value alone would be an empty text, which has no
// record, while "\n" has one with an empty cell.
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
  // Repeated byte order marks all go. The literal is split because the F of "Folder" would
  // otherwise be read as another hex digit of \xBF.
  EXPECT_EQ(normalise_header_cell("\xEF\xBB\xBF\xEF\xBB\xBF"
                                  "Folder"),
            "folder");
  // Lowercasing reaches beyond ASCII: the two bytes of the capital, C3 9C, become C3 BC.
  EXPECT_EQ(normalise_header_cell("\xC3\x9C"
                                  "RL"),
            "\xC3\xBC"
            "rl");  // Ü
}

// Order matters for the first header, which also has the grouping and extra columns of a LastPass
// one. Near misses fall back to the generic format: the KeePassXC columns without Notes, or the
// browser columns with tags added.
TEST(ImportFormat, RecognitionInOrder) {
  const struct {
    const char* header;
    std::string_view format;
  } cases[] = {
      {"folder,name,login_username,login_password,grouping,extra", "Bitwarden"},
      {"Title,Url,Username,Password,OTPAuth", "1Password"},
      {"\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\"", "KeePassXC"},
      {"Group,Title,Username,Password,URL", "Generic CSV"},
      {"url,username,password,extra,name,grouping,fav", "LastPass"},
      {"name,url,username,password,note", "Chrome or Edge"},
      {"name,url,username,password", "Chrome or Edge"},
      {"name,url,username,password,note,tags", "Generic CSV"},
      {"a,b", "Generic CSV"},
  };
  for (const auto& c : cases) {
    // A header line alone is enough to be parsed; no rows are needed to recognise the format.
    auto parsed = parse_export(std::string(c.header) + "\n");
    ASSERT_TRUE(parsed) << c.header;
    EXPECT_EQ(parsed->format, c.format) << c.header;
  }
}

// A plain copy of a staged item, so whole lists compare with == and failures print readably. The
// printout gives only the number of tags, not their text.
struct Row {
  std::string name, username, password, url, notes, totp, folder;
  std::vector<std::string> tags;
  bool operator==(const Row&) const = default;
  friend void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << r.name << "|" << r.username << "|" << r.password << "|" << r.url << "|" << r.notes
        << "|" << r.totp << "|" << r.folder << "|" << r.tags.size() << " tags}";
  }
};

std::string value(const StagedItem& item, std::string_view key) {
  const StagedField* f = item.field(key);
  // A missing field and an empty one look the same to the row comparisons.
  return f != nullptr ? f->value.str() : std::string();
}

std::vector<Row> rows(const StagedImport& p) {
  std::vector<Row> out;
  for (const auto& r : p.items) {
    // Values are given by position and have to follow the order in which Row declares its members.
    // A missing one-time code becomes an empty string.
    Row row{r.name.str(),  value(r, "username"),        value(r, "password"),       value(r, "url"),
            r.notes.str(), r.totp ? r.totp->str() : "", folder_path_name(r.folder), {}};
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
  // Values keep their spaces; the folder and tags, read as lists, do not.
  EXPECT_EQ(rows(*parsed),
            (std::vector<Row>{
                {"https://x", " mail@x ", " pw ", "https://x", "", "", "f", {"a", "b", "c"}},
                {"https://named-by-url", "", "pw2", "https://named-by-url", "", "", "", {}},
                {"u3", "u3", "pw3", "", "", "", "", {}},
                {"", "", "", "", "a note", "", "", {}},
            }));
  // Skipped: the url-only row, the commas-only row and "short" (no name column);
  // the blank line is not counted.
  EXPECT_EQ(parsed->skipped.total(), 3u);
}

// Text with nothing but blanks and line ends is an error, unlike a header without rows, which
// parses to an empty import.
TEST(ImportRows, NothingToReadIsNotAnExport) {
  for (const char* text : {"", "\n", " \r\n\t\n"}) {
    auto parsed = parse_export(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().code(), "bad_import");
  }
}

TEST(ImportRows, SavedWithTemplateLabelsAndKeysOfTheirOwn) {
  StagedItem login;
  login.name = crypto::SecretString(" Site ");
  auto field = [](std::string key, std::string label, const char* v,
                  vault::FieldKind kind = vault::FieldKind::text) {
    return StagedField{std::move(key), std::move(label), kind, crypto::SecretString(v)};
  };
  // The kind given here is text, but the result is a secret labelled "Password": for a key the
  // template knows, the template decides.
  login.fields.push_back(field("password", "", "pw"));  // the template's label and kind
  login.fields.push_back(field("url", "", "https://a"));
  // A second url gets a number, url_2 and "Website 2", while a second password further down
  // becomes a custom field that keeps its own label and text kind.
  login.fields.push_back(field("url", "", "https://b"));
  login.fields.push_back(field("", "PIN", "1234", vault::FieldKind::secret));
  // Custom keys count up in order of arrival. With neither key nor label this one is the second,
  // so it becomes custom_2, labelled "Custom 2".
  login.fields.push_back(field("", "", "loose"));
  login.fields.push_back(field("password", "Old", "second"));  // a key taken: custom
  login.fields.push_back(field("username", "", ""));           // empty: left out
  login.totp = crypto::SecretString("  ");
  login.favorite = true;
  const auto in = item_input(login, std::nullopt);
  EXPECT_EQ(in.item_type, "login");
  EXPECT_EQ(in.name, "Site");
  EXPECT_TRUE(in.favorite);
  using K = vault::FieldKind;
  const std::vector<std::tuple<std::string, std::string, K, std::string>> want = {
      {"password", "Password", K::secret, "pw"},   {"url", "Website", K::url, "https://a"},
      {"url_2", "Website 2", K::url, "https://b"}, {"custom_1", "PIN", K::secret, "1234"},
      {"custom_2", "Custom 2", K::text, "loose"},  {"custom_3", "Old", K::text, "second"}};
  std::vector<std::tuple<std::string, std::string, K, std::string>> got;
  for (const auto& f : in.fields) got.emplace_back(f.key, f.label, f.kind, f.value.str());
  EXPECT_EQ(got, want);
  // A one-time code of spaces only counts as none.
  EXPECT_FALSE(in.totp.has_value());
  EXPECT_FALSE(in.folder.has_value());

  StagedItem note;
  // An unknown type is saved as a login, not refused.
  note.type = "no_such_type";
  note.name = crypto::SecretString("N");
  vault::Id folder;
  folder.bytes[0] = 1;
  const auto n = item_input(note, folder);
  EXPECT_EQ(n.item_type, "login");
  EXPECT_EQ(n.folder, folder.hex());
}

TEST(ImportCells, SeveralWebsitesInOneCell) {
  const struct {
    std::string_view cell;
    std::vector<std::string_view> urls;
  } cases[] = {
      {"", {}},
      {" https://a ", {"https://a"}},
      {"https://a,https://b", {"https://a", "https://b"}},
      {"https://a, https://b\nandroid://c@d/", {"https://a", "https://b", "android://c@d/"}},
      {"https://a/?q=1,2&r=3", {"https://a/?q=1,2&r=3"}},  // a comma inside an address
      {"www.a.example,www.b.example", {"www.a.example", "www.b.example"}},
      {"https://a,,https://b", {"https://a", "https://b"}},
      {"a,b", {"a,b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_urls(c.cell), c.urls) << c.cell;
}

TEST(ImportCells, TimesAndFolderPaths) {
  // Results are milliseconds since 1970, with fractions of a second dropped. Ten digits are taken
  // as seconds and multiplied by 1000, thirteen as milliseconds already. A day that does not
  // exist, a date without a time and a negative number give nothing.
  const struct {
    std::string_view text;
    std::optional<std::int64_t> ms;
  } times[] = {
      {"2026-01-01T10:00:00Z", 1767261600000},
      {"2024-01-02T03:04:05.123Z", 1704164645000},
      {"1970-01-01 00:00:01", 1000},
      {"1700000000", 1700000000000},
      {"1700000000123", 1700000000123},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"2026-01-01", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& t : times) EXPECT_EQ(parse_time(t.text), t.ms) << t.text;

  EXPECT_EQ(split_folder_path(" Root / Internet//Mail "),
            (std::vector<std::string>{"Root", "Internet", "Mail"}));
  // The flag drops the first part of the path, so a path of one part comes out empty.
  EXPECT_EQ(split_folder_path("Root/Internet", true), (std::vector<std::string>{"Internet"}));
  EXPECT_TRUE(split_folder_path("Root", true).empty());

  const std::vector<std::string> nested = {" Internet ", "", "Mail\tBox"};
  EXPECT_EQ(folder_path_name(nested), "Internet / Mail Box");
  const std::vector<std::string> long_path = {std::string(40, 'a'), std::string(40, 'b')};
  // The joined name stops at 64 characters: 40 for the first part, 3 for the separator, which
  // leaves 21 of the second.
  EXPECT_EQ(folder_path_name(long_path), std::string(40, 'a') + " / " + std::string(21, 'b'));
  const std::vector<std::string> wide = {std::string(70, 'x') + "\xC3\xBC"};
  EXPECT_EQ(folder_path_name(wide), std::string(64, 'x'));
  std::string umlauts;
  // Each of these letters takes two bytes, so the 64 that are kept make 128 bytes. The limit
  // counts characters, and the cut must not fall inside one.
  for (int i = 0; i < 70; ++i) umlauts += "\xC3\xBC";
  EXPECT_EQ(folder_path_name(std::vector<std::string>{umlauts}), umlauts.substr(0, 128));
  EXPECT_EQ(folder_path_name(std::vector<std::string>{" ", ""}), "");
}

}  // namespace
}  // namespace wf::app::portability

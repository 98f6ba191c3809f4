// What each import reader hands the commit: values as the export holds them,
// deleted entries left out, and fields a type's template lacks saved with the
// label and kind they have everywhere else.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "portability/bitwarden.hpp"
#include "portability/import.hpp"
#include "portability/staging.hpp"
#include "wf/crypto/text.hpp"

namespace wf::app::portability {
namespace {

using K = vault::FieldKind;
// A saved field: label, kind, value.
using Saved = std::tuple<std::string, K, std::string>;

std::expected<StagedImport, CommandError> read(std::string_view reader, std::string_view text) {
  return reader == "bitwarden_json" ? parse_bitwarden_json(text) : parse_export(text);
}

// The fields of the item as the commit saves it, by key.
std::map<std::string, Saved> saved_fields(const StagedItem& item) {
  std::map<std::string, Saved> out;
  for (const auto& f : item_input(item, std::nullopt).fields) {
    out.emplace(f.key, Saved{f.label, f.kind, f.value.str()});
  }
  return out;
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(WF_SOURCE_DIR) + "/tests/fixtures/csv/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Spaces around a password, a hidden field, a user name or the notes are part
// of the value; only header cells and cells read as a kind, a flag, a folder
// or a list are trimmed.
TEST(ImportValues, EveryReaderKeepsValuesByteForByte) {
  const struct {
    const char* reader;
    std::string text;
    std::map<std::string, Saved> fields;
    std::string notes, folder;
    bool favorite;
  } cases[] = {
      {"bitwarden_json",
       R"({"folders":[{"id":"f","name":" Work "}],"items":[{"type":1,"name":" Mail ",)"
       R"("folderId":"f","favorite":true,"notes":"  two\nlines  ",)"
       R"("fields":[{"name":" PIN ","value":" 0042 ","type":1},{"name":"Plain","value":" x ","type":0}],)"
       R"("login":{"username":"  ann ","password":"  pw with spaces  ",)"
       R"("uris":[{"uri":" https://m.example "}]}}]})",
       {{"username", {"Username", K::text, "  ann "}},
        {"password", {"Password", K::secret, "  pw with spaces  "}},
        {"url", {"Website", K::url, "https://m.example"}},
        {"custom_1", {"PIN", K::secret, " 0042 "}},
        {"custom_2", {"Plain", K::text, " x "}}},
       "  two\nlines  ",
       "Work",
       true},
      {"csv",
       "\xEF\xBB\xBF"
       "folder , favorite,type , name,notes,fields,reprompt,login_uri, login_username ,"
       "login_password,login_totp\n"
       " Work , 1 , login ,Mail,\"  two\nlines  \",\"PIN:  0042 \n Plain :  x \",0,"
       " https://m.example ,  ann ,\"  pw with spaces  \",\n",
       {{"username", {"Username", K::text, "  ann "}},
        {"password", {"Password", K::secret, "  pw with spaces  "}},
        {"url", {"Website", K::url, "https://m.example"}},
        {"custom_1", {"PIN", K::text, " 0042 "}},
        {"custom_2", {"Plain", K::text, " x "}}},
       "  two\nlines  ",
       "Work",
       true},
      // A real KeePassXC export (keepassxc-cli export --format csv).
      {"csv",
       fixture("keepassxc-recycle.csv"),
       {{"username", {"Username", K::text, "  ann "}},
        {"password", {"Password", K::secret, "  pw with spaces  "}},
        {"url", {"Website", K::url, "https://mail.example"}}},
       "",
       "Emails",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = read(c.reader, c.text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    const StagedItem* item = nullptr;
    for (const auto& i : parsed->items) {
      if (crypto::trim(i.name.view()) == "Mail" || i.name.view() == "Mailbox") item = &i;
    }
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->type, "login");
    EXPECT_EQ(saved_fields(*item), c.fields);
    EXPECT_EQ(item->notes.view(), c.notes);
    EXPECT_EQ(folder_path_name(item->folder), c.folder);
    EXPECT_EQ(item->favorite, c.favorite);
  }
}

// KeePassXC's CSV export lists the recycle bin's entries with the rest: they
// are skipped and counted under the reason the KeePass database reader gives.
TEST(ImportValues, KeePassXcRecycleBinRowsAreSkippedAndCounted) {
  const struct {
    std::string text;
    std::vector<std::string> kept;
    std::uint64_t in_bin;
  } cases[] = {
      {fixture("keepassxc-recycle.csv"), {"Top", "Mailbox"}, 3},
      {"\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\"\n"
       "\"Root/recycle bin\",\"A\",\"u\",\"p\",\"\",\"\"\n"
       "\"Root/Recycle Bin/Sub/Deeper\",\"B\",\"u\",\"p\",\"\",\"\"\n"
       "\"Root/Work/Recycle Bin\",\"C\",\"u\",\"p\",\"\",\"\"\n"  // a folder of that name deeper
       "\"Root/Recycle Bins\",\"D\",\"u\",\"p\",\"\",\"\"\n"
       "\"Recycle Bin\",\"E\",\"u\",\"p\",\"\",\"\"\n",  // the root group itself
       {"C", "D", "E"},
       2},
      // Only KeePassXC's export has a recycle bin: another format's folder of that name is kept.
      {"name,username,password,folder\nF,u,p,Recycle Bin\n", {"F"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_export(c.text);
    ASSERT_TRUE(parsed);
    std::vector<std::string> kept;
    for (const auto& i : parsed->items) kept.emplace_back(i.name.view());
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(parsed->skipped.total(), c.in_bin);
    const json::Value preview = preview_json(*parsed);
    const json::Value* reasons = preview.find("skippedReasons");
    ASSERT_NE(reasons, nullptr);
    if (c.in_bin == 0) {
      EXPECT_TRUE(reasons->as_array().empty());
      continue;
    }
    ASSERT_EQ(reasons->as_array().size(), 1u);
    EXPECT_EQ(reasons->as_array()[0].find("reason")->as_string(), kInRecycleBin);
    EXPECT_EQ(reasons->as_array()[0].find("count")->as_uint(), c.in_bin);
  }
}

// A secure note carries no password, user name or website in its template:
// those a source gives it are saved as they are everywhere else, the password
// a secret.
TEST(ImportValues, FieldsATemplateLacksKeepTheirUsualLabelAndKind) {
  const std::map<std::string, Saved> usual = {{"username", {"Username", K::text, "bob"}},
                                              {"password", {"Password", K::secret, "door-pw"}},
                                              {"url", {"Website", K::url, "https://door.example"}}};
  const struct {
    const char* reader;
    std::string text;
    std::map<std::string, Saved> fields;
  } cases[] = {
      {"csv",
       "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,"
       "login_totp\n"
       ",,note,Door,code 4711,,0,https://door.example,bob,door-pw,\n",
       usual},
      {"csv",
       "url,username,password,totp,extra,name,grouping,fav\n"
       "http://sn,bob,door-pw,,code 4711,Door,,0\n",
       {{"username", {"Username", K::text, "bob"}},
        {"password", {"Password", K::secret, "door-pw"}}}},
      {"csv",
       "title,username,password,url,notes,type\nDoor,bob,door-pw,https://door.example,x,note\n",
       usual},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = read(c.reader, c.text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    ASSERT_EQ(parsed->items.size(), 1u);
    EXPECT_EQ(parsed->items[0].type, "secure_note");
    EXPECT_EQ(saved_fields(parsed->items[0]), c.fields);
  }

  // A field the source marked secret stays secret whatever its key.
  StagedItem note;
  note.type = "secure_note";
  note.fields.push_back({"username", "", K::secret, crypto::SecretString("hidden-user")});
  note.fields.push_back({"odd_key", "", K::text, crypto::SecretString("v")});
  EXPECT_EQ(saved_fields(note),
            (std::map<std::string, Saved>{{"username", {"Username", K::secret, "hidden-user"}},
                                          {"odd_key", {"odd_key", K::text, "v"}}}));
}

}  // namespace
}  // namespace wf::app::portability

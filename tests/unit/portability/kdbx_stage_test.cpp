// A KeePass document as staged import items: folders, recycle bin, fields,
// one-time codes, password history and attachments read back from the spool.
#include <gtest/gtest.h>

#include <fstream>

#include "fsio/temp_dir.hpp"
#include "portability/kdbx/stage.hpp"
#include "portability/kdbx_writer.hpp"

namespace wf::app::kdbx {
namespace {

namespace w = testutil::kdbx;

// The version 4 form of a time: 1500000000 becomes 63635596800 seconds since year 1, as 8
// little-endian bytes in base64.
std::string b64time(std::int64_t unix) {
  return w::b64(w::le(static_cast<std::uint64_t>(unix + 62135596800), 8));
}

// uuid_last is the last two base64 characters before the padding, so "AQ" ends the 16 bytes in 1.
// Creation is always 1500000000. The extra XML goes in after the strings and carries tags,
// attachments, icons or a History made of further calls to this function.
std::string entry(const std::string& uuid_last, const std::string& strings,
                  const std::string& extra = "", std::int64_t modified = 1600000000) {
  return "<Entry><UUID>AAAAAAAAAAAAAAAAAAAA" + uuid_last + "==</UUID><Times><CreationTime>" +
         b64time(1500000000) + "</CreationTime><LastModificationTime>" + b64time(modified) +
         "</LastModificationTime></Times>" + strings + extra + "</Entry>";
}

// Values go into the XML without escaping, so they must not contain & or <.
std::string str(const std::string& k, const std::string& v, bool prot = false) {
  return "<String><Key>" + k + "</Key><Value" +
         (prot ? " Protected=\"True\">{{P:" + v + "}}" : ">" + v) + "</Value></String>";
}

// Collects the chunks the source hands to the callback, where an empty result means "go on". A
// read error is reported without ending the test, and the text gathered so far is returned.
std::string attachments_text(const StagedAttachment& a) {
  std::string out;
  auto r = a.source([&](std::span<const std::uint8_t> c) -> std::expected<void, std::string> {
    out.append(c.begin(), c.end());
    return {};
  });
  EXPECT_TRUE(r) << r.error();
  return out;
}

TEST(KdbxStage, GroupsFieldsCodesHistoryAndAttachments) {
  testutil::TempDir dir;
  // The recycle bin is tied to its group by the UUID ending in "mQ==". KP2A_URL_1 stands before
  // URL on purpose for the order check below. The history versions date from 1400000000,
  // 1450000000 and 1460000000, and the current one from 1600000000.
  const std::string xml =
      "<KeePassFile><Meta><RecycleBinUUID>AAAAAAAAAAAAAAAAAAAAmQ==</RecycleBinUUID></"
      "Meta><Root><Group><Name>Root</Name>" +
      entry("AQ",
            str("Title", "Top") + str("UserName", "u") + str("Password", "p", true) +
                str("otp", "otpauth://totp/x?secret=ABC", true) +
                str("KP2A_URL_1", "https://two.example") + str("URL", "https://one.example") +
                str("Secret Q", "blue", true) + str("Plain", "text"),
            "<Tags>a;b</Tags><Binary><Key>big.bin</Key><Value Ref=\"1\"/></Binary>"
            "<Binary><Key>small.txt</Key><Value Ref=\"0\"/></Binary>"
            "<History>" +
                entry("AQ", str("Password", "first", true), "", 1400000000) +
                entry("AQ", str("Password", "second", true), "", 1450000000) +
                entry("AQ", str("Password", "second", true), "", 1460000000) + "</History>") +
      "<Group><Name>Internet</Name><Group><Name>Mail</Name>" +
      entry("Ag", str("Title", "Note") + str("Notes", "just text")) +
      entry("Aw",
            str("Title", "Old codes") + str("Password", "x") + str("TOTP Seed", "JBSW Y3DP") +
                str("TOTP Settings", "30;8"),
            "<Times><Expires>True</Expires><ExpiryTime>" + b64time(1700000000) +
                "</ExpiryTime></Times><IconID>3</IconID>") +
      "</Group></Group><Group><UUID>AAAAAAAAAAAAAAAAAAAAmQ==</UUID><Name>Recycle Bin</Name>" +
      entry("BA", str("Title", "Deleted")) + "<Group><Name>Inside</Name>" +
      entry("BQ", str("Title", "Deleted too")) + "</Group></Group></Group></Root></KeePassFile>";
  w::WriteOptions o;
  std::string big(200'001, 'z');
  // The bytes run through a pattern that repeats after 256 steps, starting 7, 38, 69, so swapped
  // or shifted pieces show up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  // Position 0 is the small file and position 1 the big one, while the entry lists Ref 1 first.
  // The staged attachments must follow the entry's order.
  o.binaries = {w::Bytes{'h', 'i'}, w::Bytes(big.begin(), big.end())};
  const auto file = w::write(xml, o).file;
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // when stage_file opens it.
  std::ofstream(dir / "d.kdbx", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  Credentials c;
  c.password = crypto::SecretString("pw");
  auto staged = stage_file(dir / "d.kdbx", c);
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_EQ(staged->format, "KeePass KDBX 4");
  // Top, Note and Old codes are staged, with the root's own entry before those of its subgroups.
  // The two skipped entries are in the recycle bin, one of them in a group nested inside it.
  ASSERT_EQ(staged->items.size(), 3u);
  EXPECT_EQ(staged->skipped.total(), 2u);

  const StagedItem& top = staged->items[0];
  EXPECT_EQ(top.name.view(), "Top");
  // The name of the root group is not part of the folder path.
  EXPECT_TRUE(top.folder.empty());
  EXPECT_EQ(top.type, "login");
  EXPECT_EQ(top.field("password")->value.view(), "p");
  EXPECT_EQ(top.field("url")->value.view(), "https://one.example");
  std::vector<std::string> urls, custom;
  for (const auto& f : top.fields) {
    if (f.key == "url") urls.emplace_back(f.value.view());
    // Custom fields have an empty key and keep their KeePass name as the label.
    if (f.key.empty())
      custom.push_back(f.label + "=" + std::string(f.value.view()) +
                       (f.kind == vault::FieldKind::secret ? " (secret)" : ""));
  }
  // The main URL comes first although the additional one precedes it in the document.
  EXPECT_EQ(urls, (std::vector<std::string>{"https://one.example", "https://two.example"}));
  // The otp string is missing from this list because it became the item's one-time code.
  EXPECT_EQ(custom, (std::vector<std::string>{"Secret Q=blue (secret)", "Plain=text"}));
  ASSERT_TRUE(top.totp);
  EXPECT_EQ(top.totp->view(), "otpauth://totp/x?secret=ABC");
  ASSERT_EQ(top.tags.size(), 2u);
  // "second" twice in a row is one change; each is replaced when the next version was made.
  ASSERT_EQ(top.history.size(), 2u);
  EXPECT_EQ(top.history[0].password.view(), "first");
  // "first" gave way to "second" at 1450000000 s, which is stored in milliseconds. The repeat from
  // 1460000000 adds nothing, so "second" lasted until the current password at 1600000000.
  EXPECT_EQ(top.history[0].replaced_at, 1450000000000);
  EXPECT_EQ(top.history[1].password.view(), "second");
  EXPECT_EQ(top.history[1].replaced_at, 1600000000000);
  EXPECT_EQ(top.created_at, std::optional<std::int64_t>(1500000000000));
  ASSERT_EQ(top.attachments.size(), 2u);
  EXPECT_EQ(top.attachments[0].name, "big.bin");
  EXPECT_EQ(top.attachments[0].size, big.size());
  EXPECT_EQ(attachments_text(top.attachments[0]), big);
  EXPECT_EQ(attachments_text(top.attachments[1]), "hi");
  EXPECT_EQ(attachments_text(top.attachments[0]), big);  // a second attempt reads the same

  const StagedItem& note = staged->items[1];
  // With only a title and notes, the entry becomes a secure note instead of a login.
  EXPECT_EQ(note.type, "secure_note");
  EXPECT_EQ(note.folder, (std::vector<std::string>{"Internet", "Mail"}));
  EXPECT_EQ(note.notes.view(), "just text");

  const StagedItem& old = staged->items[2];
  ASSERT_TRUE(old.totp);
  // The space in the seed is removed, and "30;8" is split into a period of 30 seconds and 8
  // digits.
  EXPECT_EQ(old.totp->view(), "otpauth://totp/KeePass?secret=JBSWY3DP&digits=8&period=30");
  // What has no place in a staged item is named here, so the loss can be reported.
  EXPECT_EQ(old.not_carried, (std::vector<std::string>{"expiry time", "icon"}));
  EXPECT_EQ(old.field("totp Seed"), nullptr);
  // The seed was used for the code and must not appear a second time as a custom field.
  for (const auto& f : old.fields) EXPECT_NE(f.label, "TOTP Seed");
}

}  // namespace
}  // namespace wf::app::kdbx

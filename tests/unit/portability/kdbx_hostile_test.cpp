// Crafted KeePass documents: small files whose XML is a flood of empty or
// unknown elements, measured by the peak memory of a preview run in a child
// process; document type declarations in every encoding; and the bounds on
// what a document may make the read keep.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "fsio/temp_dir.hpp"
#include "portability/kdbx/internal.hpp"
#include "portability/kdbx/stage.hpp"
#include "portability/kdbx_writer.hpp"

namespace wf::app::kdbx {
namespace {

namespace w = testutil::kdbx;
using Kind = KdbxError::Kind;
using testutil::kdbx::MemorySink;

Credentials password() {
  Credentials c;
  c.password = crypto::SecretString("pw");
  return c;
}

w::WriteOptions quick(bool gzip = true) {
  w::WriteOptions o;
  o.kdf = w::Kdf::aes;
  o.gzip = gzip;
  o.block_bytes = 1 << 20;
  return o;
}

std::string repeat(std::string_view s, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + s.size());
  while (out.size() < bytes) out += s;
  return out;
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

struct Outcome {
  long peak_growth_kib = -1;  // the child's peak resident size above its size at the start
  bool ok = false;
  Kind kind = Kind::io;
  std::size_t items = 0;
  std::uint64_t skipped = 0;
};

// A preview of the file, as the import runs it, in a child process whose peak
// is read from the kernel: the highest resident size it reached.
Outcome preview_in_child(const std::filesystem::path& file) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    { std::ofstream("/proc/self/clear_refs") << "5"; }  // the peak starts from here
    const long base = status_kib("VmRSS:");
    Outcome o;
    {
      auto staged = stage_file(file, password());
      o.ok = staged.has_value();
      if (staged) {
        o.items = staged->items.size();
        o.skipped = staged->skipped.total();
      } else {
        o.kind = staged.error().kind;
      }
      o.peak_growth_kib = status_kib("VmHWM:") - base;
    }
    (void)!::write(fds[1], &o, sizeof o);
    ::_exit(0);
  }
  ::close(fds[1]);
  Outcome o;
  if (::read(fds[0], &o, sizeof o) != static_cast<ssize_t>(sizeof o)) o = {};
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return o;
}

// Each file is small; on disk its XML is a flood of elements that carry
// nothing. A preview's peak must not grow with the XML, only with what it keeps.
TEST(KdbxHostile, EmptyElementFloodsStayWithinTheBound) {
  testutil::TempDir dir;
  constexpr long kBoundKib = 256 << 10;
  const std::string head = "<KeePassFile><Meta/><Root><Group><Name>Root</Name>";
  const std::string tail = "</Group></Root></KeePassFile>";
  const std::string one = "<Entry><String><Key>Title</Key><Value>kept</Value></String>";
  auto reps = [](std::string_view s, std::size_t bytes) {
    return (bytes + s.size() - 1) / s.size();
  };
  const std::string noise =
      "<Group/><x a=\"1\"><y/></x><Entry><Times/><String><Key/></String></Entry>";
  const std::string mixed = one + "</Entry>" + repeat("<Entry/>", 400 * 8);
  const struct {
    const char* what;
    std::function<std::string()> xml;  // made when its case runs: the floods are large
    bool gzip;
    std::size_t max_file;  // what the crafted file takes on disk at most
    std::size_t items;
    std::uint64_t skipped;
  } cases[] = {
      {"empty entries: 32 MiB of XML, under 64 KiB of file",
       [&] { return head + repeat("<Entry/>", 32 << 20) + tail; }, true, 64 << 10, 0,
       reps("<Entry/>", 32 << 20)},
      {"empty fields in one entry: 64 MiB of XML, under 128 KiB of file",
       [&] { return head + one + repeat("<String/>", 64 << 20) + "</Entry>" + tail; }, true,
       128 << 10, 1, 0},
      {"unknown, empty and nested elements: 64 MiB of XML, under 256 KiB of file",
       [&] { return head + repeat(noise, 64 << 20) + tail; }, true, 256 << 10, 0,
       reps(noise, 64 << 20)},
      {"empty history versions with attributes: 3 MiB of file",
       [&] {
         return head + one + "<History>" + repeat("<Entry Protected=\"False\" a=\"\"/>", 3 << 20) +
                "</History></Entry>" + tail;
       },
       false, 4 << 20, 1, 0},
      {"kept entries among empty ones: 32 MiB of XML",
       [&] { return head + repeat(mixed, 32 << 20) + tail; }, true, 256 << 10,
       reps(mixed, 32 << 20), reps(mixed, 32 << 20) * 400},
      {"empty groups in groups: 3 MiB of file",
       [&] { return head + repeat("<Group><Name/><Group/></Group>", 3 << 20) + tail; }, false,
       4 << 20, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string xml = c.xml();
    const w::Bytes file = w::write(xml, quick(c.gzip)).file;
    ASSERT_LE(file.size(), c.max_file);
    std::ofstream(dir / "bomb.kdbx", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    const Outcome o = preview_in_child(dir / "bomb.kdbx");
    ASSERT_GE(o.peak_growth_kib, 0) << "the child did not report";
    EXPECT_LT(o.peak_growth_kib, kBoundKib) << xml.size() << " bytes of XML";
    ASSERT_TRUE(o.ok) << int(o.kind);
    EXPECT_EQ(o.items, c.items);
    EXPECT_EQ(o.skipped, c.skipped);
    std::cout << c.what << ": " << xml.size() / 1024 << " KiB of XML, " << file.size() / 1024
              << " KiB of file, peak grew " << o.peak_growth_kib / 1024 << " MiB\n";
  }
}

// The parser refuses the declaration itself, so no entity is ever defined,
// expanded or loaded, whatever the document's encoding.
TEST(KdbxHostile, DocumentTypeIsRefusedInEveryEncoding) {
  auto utf16 = [](std::string_view s, bool big_endian, bool bom) {
    std::string out;
    if (bom) out += big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : s) {
      if (big_endian) out += '\0';
      out += c;
      if (!big_endian) out += '\0';
    }
    return out;
  };
  const std::string entity =
      R"(<!DOCTYPE KeePassFile [<!ENTITY t "from the entity">]>)"
      R"(<KeePassFile><Root><Group><Entry><String><Key>Title</Key><Value>&t;</Value></String>)"
      R"(</Entry></Group></Root></KeePassFile>)";
  const std::string decl16 = R"(<?xml version="1.0" encoding="UTF-16"?>)";
  const struct {
    const char* what;
    std::string xml;
  } cases[] = {
      {"UTF-16 little-endian with a byte order mark", utf16(decl16 + entity, false, true)},
      {"UTF-16 big-endian with a byte order mark", utf16(decl16 + entity, true, true)},
      {"UTF-16 little-endian without one", utf16(decl16 + entity, false, false)},
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + entity},
      {"declared ISO-8859-1", R"(<?xml version="1.0" encoding="ISO-8859-1"?>)" + entity},
      {"an external entity",
       R"(<!DOCTYPE KeePassFile [<!ENTITY t SYSTEM "file:///etc/passwd">]>)"
       R"(<KeePassFile><Root><Group><Name>&t;</Name></Group></Root></KeePassFile>)"},
      {"an external subset only",
       R"(<!DOCTYPE KeePassFile SYSTEM "http://127.0.0.1:9/k.dtd"><KeePassFile><Root><Group/></Root></KeePassFile>)"},
      {"a parameter entity flood",
       R"(<!DOCTYPE KeePassFile [<!ENTITY % a "<!ENTITY b 'x'>"> %a; %a; %a;]><KeePassFile/>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySink sink;
    auto doc = read_bytes(w::write(c.xml, quick()).file, password(), sink);
    ASSERT_FALSE(doc) << doc->root.entries.size();
    EXPECT_EQ(doc.error().kind, Kind::bad_xml);
    EXPECT_NE(doc.error().message.find("declare a document type"), std::string::npos)
        << doc.error().message;
  }
  // The same encodings without a declaration read as any document does.
  const std::string plain =
      R"(<KeePassFile><Root><Group><Entry><String><Key>Title</Key><Value>caf&#233; &amp; co</Value>)"
      R"(</String></Entry></Group></Root></KeePassFile>)";
  for (const std::string& xml :
       {utf16(decl16 + plain, false, true), utf16(decl16 + plain, true, true), plain}) {
    MemorySink sink;
    auto doc = read_bytes(w::write(xml, quick()).file, password(), sink);
    ASSERT_TRUE(doc) << doc.error().message;
    ASSERT_EQ(doc->root.entries.size(), 1u);
    EXPECT_EQ(doc->root.entries[0].field("Title")->value.view(), "caf\xC3\xA9 & co");
  }
}

// The stream below the parser hands out a byte at a time, as a block boundary
// may: the parser still sees the document's first bytes together and tells its
// encoding from them.
TEST(KdbxHostile, AnyEncodingReadsWhateverPiecesTheStreamGives) {
  struct OneByte final : detail::Stream {
    std::string_view rest;
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
      if (rest.empty() || out.empty()) return 0;
      out[0] = static_cast<std::uint8_t>(rest[0]);
      rest.remove_prefix(1);
      return 1;
    }
  };
  const std::string xml =
      R"(<KeePassFile><Root><Group><Entry><String><Key>Title</Key><Value>caf&#233;</Value>)"
      R"(</String></Entry></Group></Root></KeePassFile>)";
  std::string le16 = "\xFF\xFE";
  for (char c : xml) le16 += std::string{c, '\0'};
  for (const std::string& doc : {"\xEF\xBB\xBF" + xml, le16, xml}) {
    OneByte source;
    source.rest = doc;
    const std::array<std::uint8_t, 32> key{};
    auto inner = detail::InnerStream::make(3, key);
    ASSERT_TRUE(inner);
    MemorySink sink;
    auto read = detail::parse_xml(source, *inner, Limits{}, sink, std::nullopt);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->root.entries.size(), 1u);
    EXPECT_EQ(read->root.entries[0].field("Title")->value.view(), "caf\xC3\xA9");
  }
}

std::string doc_with(const std::string& entries) {
  return "<KeePassFile><Root><Group>" + entries + "</Group></Root></KeePassFile>";
}

// What the read keeps is bounded; past a bound the file is refused with its reason.
TEST(KdbxHostile, WhatTheReadKeepsIsBounded) {
  const std::string titled = "<Entry><String><Key>Title</Key><Value>t</Value></String></Entry>";
  Limits few;
  few.max_entries = 3;
  few.max_value_bytes = 10000;
  std::string many_tags = "<Entry><Tags>";
  for (int i = 0; i < 1001; ++i) many_tags += "t" + std::to_string(i) + ";";
  many_tags += "</Tags></Entry>";
  const struct {
    const char* what;
    std::string xml;
    Kind kind;
    const char* says;
  } cases[] = {
      {"entries past the limit", doc_with(titled + titled + titled + titled), Kind::too_large,
       "more entries than can be imported at once (3)"},
      {"history versions count as entries",
       doc_with("<Entry><String><Key>Title</Key><Value>t</Value></String><History>" + titled +
                titled + titled + "</History></Entry>"),
       Kind::too_large, "more entries"},
      {"a value past the limit",
       doc_with("<Entry><String><Key>Notes</Key><Value>" + std::string(10001, 'n') +
                "</Value></String></Entry>"),
       Kind::too_large, "value in the database is too large"},
      {"a thousand and one tags", doc_with(many_tags), Kind::too_large, "more tags"},
      {"a protected value inside a value",
       doc_with(
           R"(<Entry><String><Key>P</Key><Value>a<b Protected="True">AAAA</b></Value></String></Entry>)"),
       Kind::bad_xml, "protected value is malformed"},
      {"elements nested past any KeePass document",
       doc_with(repeat("<x>", 3 * 100) + repeat("</x>", 4 * 100)), Kind::too_large,
       "nested too deeply"},
      {"a 3.1 attachment without a number",
       R"(<KeePassFile><Meta><Binaries><Binary>AAAA</Binary></Binaries></Meta><Root><Group/></Root></KeePassFile>)",
       Kind::bad_xml, "has no number"},
      {"a compressed attachment that ends early",
       R"(<KeePassFile><Meta><Binaries><Binary ID="0" Compressed="True">H4sIAAAA</Binary></Binaries></Meta><Root><Group/></Root></KeePassFile>)",
       Kind::damaged, "compressed contents"},
      {"text after a 3.1 attachment's padding",
       R"(<KeePassFile><Meta><Binaries><Binary ID="0">AA==<x/>AAAA</Binary></Binaries></Meta><Root><Group/></Root></KeePassFile>)",
       Kind::bad_xml, "not valid base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySink sink;
    auto doc = read_bytes(w::write(c.xml, quick()).file, password(), sink, few);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().kind, c.kind) << doc.error().message;
    EXPECT_NE(doc.error().message.find(c.says), std::string::npos) << doc.error().message;
  }
  // Within the bounds: the entries with something in them, the empty ones counted.
  MemorySink sink;
  auto doc = read_bytes(
      w::write(doc_with(titled + "<Entry><String><Key>Title</Key><Value/></String></Entry>" +
                        titled + "<Entry/>" +
                        "<Entry><String><Key>Password</Key><Value>  </Value></String></Entry>"),
               quick())
          .file,
      password(), sink, few);
  ASSERT_TRUE(doc) << doc.error().message;
  ASSERT_EQ(doc->root.entries.size(), 3u);
  EXPECT_EQ(doc->empty_entries, 2u);
  EXPECT_EQ(doc->root.entries[2].field("Password")->value.view(), "  ");  // spaces are a value
}

// A KDBX 3.1 attachment is base64 inside the XML: it reaches the sink in
// pieces, revealed and inflated on the way, byte for byte.
TEST(KdbxHostile, LargeAttachmentsInsideTheXmlArriveWhole) {
  w::Bytes plain(3 << 20);
  std::uint32_t x = 12345;
  for (auto& b : plain) {
    x = x * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  const std::string packed = w::b64(w::gzip(plain));
  const std::string text = std::string(plain.begin(), plain.end());
  const std::string hidden = repeat("abcdefghij", 200'000);  // no braces: the writer's markers
  const std::string xml =
      "<KeePassFile><Meta><HeaderHash>{{HEADERHASH}}</HeaderHash><Binaries>"
      "<Binary ID=\"0\" Compressed=\"True\">\n" +
      packed.substr(0, 1000) + "\r\n " + packed.substr(1000) +
      "</Binary><Binary ID=\"1\" Protected=\"True\">{{P:" + hidden +
      "}}</Binary></Binaries></Meta><Root><Group><Entry><String><Key>Title</Key><Value "
      "Protected=\"True\">{{P:after}}</Value></String><Binary><Key>a</Key><Value "
      "Ref=\"0\"/></Binary></Entry></Group></Root></KeePassFile>";
  w::WriteOptions o = quick();
  o.major = 3;
  o.minor = 1;
  MemorySink sink;
  auto doc = read_bytes(w::write(xml, o).file, password(), sink);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_TRUE(sink.got[0] == text);
  EXPECT_TRUE(sink.got[1] == hidden);
  // The keystream stayed in step past both.
  EXPECT_EQ(doc->root.entries.at(0).field("Title")->value.view(), "after");
}

}  // namespace
}  // namespace wf::app::kdbx

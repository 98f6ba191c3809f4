// Importing a KeePass database: reading and staging 10,000 entries with the key
// derivation made negligible (one AES-KDF round), and, with
// `--attachment-rss <MiB>`, the peak memory of reading and copying out one
// attachment of that size, measured in a fresh process against its own idle size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "portability/kdbx/stage.hpp"
#include "portability/kdbx_writer.hpp"

namespace {

using namespace wf;
namespace w = testutil::kdbx;

// Built anew for each call, so every staging run gets credentials of its own. Both the
// 10,000-entry benchmark and the attachment mode use it.
app::kdbx::Credentials password() {
  app::kdbx::Credentials c;
  c.password = crypto::SecretString("pw");
  return c;
}

// Overrides whatever key derivation the caller's options name with a single AES round, so that
// reading the file dominates the measurement. The options are taken by value, so the caller's copy
// is not changed.
std::filesystem::path write_file(const std::string& xml, w::WriteOptions o,
                                 const std::string& name) {
  o.kdf = w::Kdf::aes;
  o.rounds = 1;
  const auto file = w::write(xml, o).file;
  const auto path = std::filesystem::temp_directory_path() / name;
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the path is returned.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return path;
}

// Builds 100 groups of 100 entries, each with tags, five strings and one older password in its
// history. The file is written once before the loop, so only staging is timed.
void BM_Stage10k(benchmark::State& state) {
  std::string xml = "<KeePassFile><Root><Group><Name>Root</Name>";
  for (int g = 0; g < 100; ++g) {
    xml += "<Group><Name>Group " + std::to_string(g) + "</Name>";
    for (int i = 0; i < 100; ++i) {
      // Numbers run on across groups: group 3, entry 7 is 307, so every title, user name and
      // password is distinct.
      const std::string n = std::to_string(g * 100 + i);
      xml += "<Entry><Tags>a;b</Tags><String><Key>Title</Key><Value>Site " + n +
             "</Value></String><String><Key>UserName</Key><Value>user" + n +
             "</Value></String><String><Key>Password</Key><Value Protected=\"True\">{{P:pass-" + n +
             "}}</Value></String><String><Key>URL</Key><Value>https://site" + n +
             ".example/login</Value></String><String><Key>Notes</Key><Value>notes for " + n +
             "</Value></String><History><Entry><String><Key>Password</Key><Value "
             "Protected=\"True\">{{P:old-" +
             n + "}}</Value></String></Entry></History></Entry>";
    }
    xml += "</Group>";
  }
  xml += "</Group></Root></KeePassFile>";
  const auto path = write_file(xml, {}, "wf-bench-kdbx-10k.kdbx");
  for (auto _ : state) {
    auto staged = app::kdbx::stage_file(path, password());
    // The file also holds 10,000 history entries. Expecting exactly 10,000 items checks that those
    // are not staged as items of their own.
    if (!staged || staged->items.size() != 10'000) state.SkipWithError("stage failed");
    benchmark::DoNotOptimize(staged);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_Stage10k)->Unit(benchmark::kMillisecond);

// On Linux ru_maxrss is in KiB and is a high-water mark: it never falls during the life of the
// process, even after memory is freed.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The second number in statm is the resident size in pages. With 4,096-byte pages the factor is 4,
// so 2,500 pages give 10,000 KiB. Unlike max_rss_kib, this is the current size and not the peak.
long rss_kib() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs in the child process started by attachment_rss. The idle size must be taken before staging,
// since it is the base subtracted from both peaks.
int read_attachment(const char* path) {
  const long idle = rss_kib();
  auto staged = app::kdbx::stage_file(path, password());
  // The file must hold one item with one attachment, as attachment_rss writes it; this also makes
  // the indexing below valid.
  if (!staged || staged->items.size() != 1 || staged->items[0].attachments.size() != 1) {
    std::fprintf(stderr, "stage failed: %s\n", staged ? "shape" : staged.error().message.c_str());
    return 1;
  }
  // Taken before the copy, because the peak only grows and the reading step could not be told
  // apart afterwards.
  const long after_read = max_rss_kib();
  std::uint64_t copied = 0;
  // The callback counts the bytes and keeps none, so any further growth comes from the source
  // itself and not from storing the output.
  auto r = staged->items[0].attachments[0].source(
      [&](std::span<const std::uint8_t> c) -> std::expected<void, std::string> {
        copied += c.size();
        return {};
      });
  if (!r) return 1;
  // Shifting by 20 turns bytes into whole MiB: 67,108,864 bytes print as 64.
  std::printf(
      "attachment %llu MiB: idle %ld KiB, peak after read +%ld KiB, peak after copy +%ld KiB\n",
      static_cast<unsigned long long>(copied >> 20), idle, after_read - idle, max_rss_kib() - idle);
  return 0;
}

// Writes a database with one attachment of the given size, then has a new process of this program
// read it. The inner block frees the large buffers before that process starts.
int attachment_rss(const char* self, std::uint64_t mib) {
  std::filesystem::path path;
  {
    w::WriteOptions o;
    o.gzip = false;
    w::Bytes big(mib << 20);
    // Fills the attachment with varying bytes instead of zeros: index 0 gives 0x00, 1 gives 0x9E
    // and 2 gives 0x3C.
    for (std::size_t i = 0; i < big.size(); ++i)
      big[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    o.binaries.push_back(std::move(big));
    path = write_file(
        "<KeePassFile><Root><Group><Entry><String><Key>Title</Key><Value>Big</Value></String>"
        "<Binary><Key>big.bin</Key><Value "
        "Ref=\"0\"/></Binary></Entry></Group></Root></KeePassFile>",
        std::move(o), "wf-bench-kdbx-big.kdbx");
  }
  // A fresh process, so the peak is the read's and not the writer's.
  const std::string cmd = std::string(self) + " --read-attachment " + path.string();
  // system waits for the child to end, so the file can be removed right after. Any non-zero status
  // becomes exit code 1.
  const int rc = std::system(cmd.c_str());
  std::filesystem::remove(path);
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Both attachment modes are handled before benchmark::Initialize and return at once, so no
  // benchmark runs in a process whose memory is being measured.
  if (argc == 3 && std::strcmp(argv[1], "--attachment-rss") == 0) {
    return attachment_rss(argv[0], std::stoull(argv[2]));
  }
  if (argc == 3 && std::strcmp(argv[1], "--read-attachment") == 0) return read_attachment(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

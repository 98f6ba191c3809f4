// Writes the seeds of the corpora whose inputs sit inside an envelope: the
// plaintexts of the fixture vault's index and records (opened with its
// password), a key record, those texts sealed under the sealed target's key,
// and blobs for the blob target. Run from the checkout once after a format
// change: build-asan/bin/fuzz_seeds tests/fixtures/vault-v1 fuzz/corpus
// The fixture vault's backup archive is sealed under the backup target's key.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_util.hpp"
#include "wf/crypto/hash.hpp"
#include "wf/vault/backup.hpp"
#include "wf/vault/blob.hpp"
#include "wf/vault/files.hpp"
#include "wf/vault/sealed.hpp"
#include "wf/vault/vault.hpp"

using namespace wf;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFixturePassword = "fixture vault password 1";

// Being noreturn lets main dereference an expected value straight after the check that calls this.
[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "fuzz_seeds: %s\n", why.c_str());
  std::exit(1);
}

// Reads to the end of the stream. A file that cannot be opened gives an empty vector and no error,
// so it is up to the caller to reject that.
std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An existing directory is no error, and write_file truncates, so a second run replaces seeds of
// the same name. A failed write aborts inside write_file.
void put(const fs::path& dir, const std::string& name, std::span<const std::uint8_t> bytes) {
  fs::create_directories(dir);
  fuzz::write_file(dir / name, bytes);
}

// The span owns nothing: the text behind the view must outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: fuzz_seeds <fixture vault dir> <corpus dir>");
  const fs::path fixture = argv[1], corpus = argv[2];

  auto v = vault::open_vault(fixture);
  if (!v) die("cannot open the fixture vault");
  // The fixture's own keys come in two steps: the password unwraps the key held in the header,
  // then that key and the decoded vault id give the key set that opens the index and records
  // below.
  auto mvk = vault::unwrap_attempt(v->header, bytes_of(kFixturePassword));
  if (!mvk) die("the fixture password does not open the fixture vault");
  auto id = vault::from_hex(v->header.vault_id);
  if (!id) die("the fixture's vault id is not hex");
  auto keys = crypto::derive_key_set(*mvk, *id);
  if (!keys) die("cannot derive the fixture's keys");

  const crypto::Key sealed_key = fuzz::fixed_key(fuzz::kSealedKey);
  // Stores one plaintext twice: as it is for the target that parses it, and sealed under the fixed
  // key for the sealed target. For example, target "index" and name "fixture" give index/fixture
  // and sealed/index-fixture.
  auto keep = [&](const std::string& target, const std::string& name,
                  std::span<const std::uint8_t> plain, vault::SealedKind kind) {
    put(corpus / target, name, plain);
    auto sealed = vault::seal(kind, sealed_key, plain);
    if (!sealed) die("seal failed");
    put(corpus / "sealed", target + "-" + name, *sealed);
  };

  auto index =
      vault::open_sealed(vault::SealedKind::index, keys->index(), read_file(fixture / "index.wfi"));
  if (!index) die("cannot open the fixture index");
  keep("index", "fixture", *index, vault::SealedKind::index);

  // Every entry must open as a record, so a stray file in this directory ends the run. The file's
  // stem becomes the seed's name.
  for (const auto& entry : fs::directory_iterator(fixture / "records")) {
    auto plain =
        vault::open_sealed(vault::SealedKind::record, keys->record(), read_file(entry.path()));
    if (!plain) die("cannot open " + entry.path().string());
    keep("record", entry.path().stem().string(), *plain, vault::SealedKind::record);
  }

  // This record is built by hand from constants, so its seed does not depend on the fixture. The
  // digest only has the form of a SHA-256 in hex, 64 digits, and matches no content here.
  vault::FileKeyRecord r;
  r.file_id = *vault::parse_id("0123456789abcdef0123456789abcdef");
  r.fck = fuzz::fixed_key(0x77);
  r.name = ".env.production";
  r.mime = "text/x-env";
  r.size = 12;
  r.sha256 = std::string(64, 'a');
  r.created_at = 1700000000000;
  r.updated_at = 1700000000001;
  keep("key_record", "env", vault::serialize_key_record(r), vault::SealedKind::key_record);

  const fs::path archive = fs::temp_directory_path() / "wf-fuzz-seed.wfbak";
  // The backup target opens the manifest under this same fixed key; under another one the seed
  // would not get past that step.
  if (!vault::write_backup(fixture, v->header, fuzz::fixed_key(fuzz::kBackupKey), 5, 0, archive,
                           1700000000000)) {
    die("write_backup failed");
  }
  put(corpus / "backup", "fixture", read_file(archive));
  fs::remove(archive);

  // Blob target: mode byte 0 then a whole blob; modes 1 to 3 then the edit's
  // three bytes and a plaintext.
  const crypto::Key blob_key = fuzz::fixed_key(fuzz::kBlobKey);
  const std::string plain = "API_KEY=abc123\nexport NAME=\"quoted value\"\n";
  const int source = ::memfd_create("plain", MFD_CLOEXEC);
  // The write leaves the offset at the end of the memfd, so it is moved back to 0 before
  // write_blob is handed the descriptor.
  if (source < 0 || ::write(source, plain.data(), plain.size()) != ssize_t(plain.size()) ||
      ::lseek(source, 0, SEEK_SET) != 0) {
    die("memfd failed");
  }
  const fs::path tmp = fs::temp_directory_path() / "wf-fuzz-seed.wfb";
  if (!vault::write_blob(blob_key, source, tmp)) die("write_blob failed");
  ::close(source);
  // Braces make a vector of one element, the mode byte 0; parentheses would make an empty one.
  std::vector<std::uint8_t> raw{0};
  const auto blob = read_file(tmp);
  raw.insert(raw.end(), blob.begin(), blob.end());
  fs::remove(tmp);
  put(corpus / "blob", "raw", raw);
  for (int mode = 1; mode <= 3; ++mode) {
    // The target reads 30, 0 as position 30 (low byte first) and 0x80 as the mask, which it turns
    // into 0x81. Mode 1 then flips two bits of the byte at 30 modulo the blob's size, mode 2 cuts
    // the blob to that length, and mode 3 appends 1 + 30 % 2 = 1 byte.
    std::vector<std::uint8_t> edit{static_cast<std::uint8_t>(mode), 30, 0, 0x80};
    edit.insert(edit.end(), plain.begin(), plain.end());
    put(corpus / "blob", "edit" + std::to_string(mode), edit);
  }
  return 0;
}

// Reading a KeePass database (KDBX 3.1 and 4.x) into a document model. Knows
// nothing of the vault store or the commands: a file and a key in, groups,
// entries and attachment bytes out.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wf/crypto/secret.hpp"

namespace wf::app::kdbx {

struct KdbxError {
  enum class Kind {
    not_kdbx,      // no KeePass signature, or a KeePass 1 file
    unsupported,   // version, cipher, KDF or inner stream we do not read
    too_costly,    // KDF parameters that would take minutes or more memory than there is
    wrong_key,     // password or key file do not open it
    bad_key_file,  // the key file cannot be read
    damaged,       // header hash, HMAC, block hash, padding or compression broken
    too_large,     // above a size limit
    bad_xml,       // the decrypted document is not a KeePass document
    io,            // the file cannot be read
  };
  Kind kind;
  std::string message;
};

template <class T>
using Result = std::expected<T, KdbxError>;

using Uuid = std::array<std::uint8_t, 16>;

struct Field {
  std::string key;
  crypto::SecretString value;
  bool protect = false;  // marked protected in the file
};

struct AttachmentRef {
  std::string name;
  std::uint32_t binary = 0;  // index into the file's binaries
};

struct Entry {
  Uuid uuid{};
  std::vector<Field> fields;  // in file order
  std::vector<std::string> tags;
  std::vector<AttachmentRef> attachments;
  std::int64_t created = 0;  // Unix seconds
  std::int64_t modified = 0;
  std::optional<std::int64_t> expires;
  bool custom_icon = false;
  std::uint32_t icon = 0;
  std::vector<Entry> history;  // oldest first

  const Field* field(std::string_view key) const;
};

struct Group {
  Uuid uuid{};
  std::string name;
  std::vector<Group> groups;
  std::vector<Entry> entries;
};

struct Document {
  int major = 0;
  int minor = 0;
  Group root;
  std::optional<Uuid> recycle_bin;
  // Entries with no value, tag, attachment or history: not kept, only counted.
  std::size_t empty_entries = 0;
};

// The password and key file contents; either may be absent.
struct Credentials {
  std::optional<crypto::SecretString> password;
  std::optional<crypto::SecretBytes> key_file;
};

// Where attachment bytes go, binary by binary in file order: begin, then the
// bytes in chunks, then end. The size begun with is the file's own record of
// it, 0 where it has none (KDBX 3.1). A failure it returns stops the read with
// that error.
struct BinarySink {
  virtual ~BinarySink() = default;
  virtual Result<void> begin(std::uint32_t index, std::uint64_t size) = 0;
  virtual Result<void> write(std::span<const std::uint8_t> chunk) = 0;
  virtual Result<void> end() = 0;
};

struct Limits {
  std::uint64_t max_file_bytes = 4ull << 30;
  std::uint64_t max_xml_bytes = 512ull << 20;
  std::uint64_t max_binary_bytes = 2ull << 30;
  std::uint64_t max_aes_rounds = 1'000'000'000;
  // Argon2 passes times memory: about a minute of work on a desktop.
  std::uint64_t max_argon2_work_kib = 64ull << 20;
  std::optional<std::uint64_t> max_argon2_memory;  // default: half the physical memory
  std::size_t max_group_depth = 64;
  // Entries kept, versions in their history included. What the read holds
  // grows with these, never with the XML's size.
  std::size_t max_entries = 1'000'000;
  // One value's text (a KDBX 3.1 attachment streams past this).
  std::uint64_t max_value_bytes = 64ull << 20;
};

// The composite key KeePass derives the master key from: SHA-256 over the
// password's SHA-256 and the key file's key.
Result<crypto::Key> composite_key(const Credentials& credentials);

// Opens, checks and decrypts the file, handing attachment bytes to the sink.
Result<Document> read_file(const std::filesystem::path& path, const Credentials& credentials,
                           BinarySink& sink, const Limits& limits = {});
Result<Document> read_bytes(std::span<const std::uint8_t> file, const Credentials& credentials,
                            BinarySink& sink, const Limits& limits = {});

// What follows the key step for KDBX 4: the decrypted, decompressed payload
// (inner header then XML). For fuzzing and for tests of the document layer.
Result<Document> read_kdbx4_payload(std::span<const std::uint8_t> payload, BinarySink& sink,
                                    const Limits& limits = {});

}  // namespace wf::app::kdbx

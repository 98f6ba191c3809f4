// Encrypted file content ("blobs"): a 27-byte header, then chunks sealed with
// XChaCha20-Poly1305 in the STREAM construction (19-byte nonce prefix, 32-bit
// big-endian chunk counter, last-chunk flag), the header as associated data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "wf/crypto/secret.hpp"
#include "wf/vault/error.hpp"
#include "wf/vault/stop.hpp"

namespace wf::vault {

inline constexpr std::size_t kBlobHeaderBytes = 27;
inline constexpr std::uint8_t kBlobShift = 18;  // written; readers take 12 to 22
inline constexpr std::uint8_t kMinBlobShift = 12, kMaxBlobShift = 22;
inline constexpr std::size_t kBlobChunkBytes = std::size_t{1} << kBlobShift;
// The largest content a file may hold: exactly 2 GiB is accepted.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 31;

// Told the number of plaintext bytes handled so far, after every chunk.
using BlobProgress = std::function<void(std::uint64_t done)>;

struct BlobDigest {
  std::uint64_t size = 0;
  std::string sha256;  // lowercase hex of the plaintext's SHA-256
};

// What one write put in the blob file: the header first, then each sealed chunk.
struct BlobWritten {
  std::size_t bytes;    // written just now
  std::uint64_t plain;  // plaintext bytes read so far
  bool chunk;           // false for the header
  bool last;            // the final chunk: nothing follows
};
// Told after every write reaches the file; an error ends the write with it.
using BlobWriteHook = std::function<std::expected<void, VaultError>(const BlobWritten&)>;

// Reads `source` to its end and writes its blob to `dest` (created or truncated,
// mode 0600), synced and closed; the SHA-256 of the plaintext is taken on a
// second thread while the chunks are sealed. More than kMaxFileBytes: too_large. Read and
// write failures are storage, cipher and random-source failures crypto. On
// failure the caller removes `dest`.
std::expected<BlobDigest, VaultError> write_blob(const crypto::Key& key, int source_fd,
                                                 const std::filesystem::path& dest,
                                                 const BlobWriteHook& hook = {});

// Handed each chunk's plaintext in order; answers false to stop reading early.
using BlobSink = std::function<std::expected<bool, VaultError>(std::span<const std::uint8_t>)>;

// Decrypts a blob chunk by chunk into `sink`; answers the bytes delivered. Missing
// file: not_found; short header, wrong magic, a chunk that does not authenticate or
// a missing final chunk: corrupted; version, reserved bytes or shift not ours:
// unsupported_version. Errors of the sink are passed on.
std::expected<std::uint64_t, VaultError> read_blob(const crypto::Key& key,
                                                   const std::filesystem::path& path,
                                                   const BlobSink& sink);
// The same from an open descriptor, read from its current position: a blob
// opened while its key was current stays readable after a replace or delete
// unlinks it.
std::expected<std::uint64_t, VaultError> read_blob(const crypto::Key& key, int fd,
                                                   const BlobSink& sink);
// The same for a sink that passes the plaintext on to another thread: chunk n
// is opened in ring[n % ring.size()] (sized to fit as it is first used), so the span handed to
// the sink stays valid and unchanged until ring.size() - 1 more chunks have
// been handed over. An empty ring: corrupted.
std::expected<std::uint64_t, VaultError> read_blob(const crypto::Key& key, int fd,
                                                   std::span<crypto::SecretBytes> ring,
                                                   const BlobSink& sink);

// Where read_blob_from takes the blob's bytes: fills the span from its start and
// comes up short only at the end; an errno on failure.
using BlobSource = std::function<std::expected<std::size_t, int>(std::span<std::uint8_t>)>;
// read_blob over bytes that come from elsewhere (a blob inside an archive).
std::expected<std::uint64_t, VaultError> read_blob_from(const crypto::Key& key,
                                                        const BlobSource& source,
                                                        const BlobSink& sink);

// Reads the whole blob back; corrupted unless size and SHA-256 match.
std::expected<void, VaultError> verify_blob(const crypto::Key& key,
                                            const std::filesystem::path& path, std::uint64_t size,
                                            std::string_view sha256_hex,
                                            const BlobProgress& progress = {});

// write_blob with a read-back: a second thread reads the blob back while it is
// written, chunk by chunk as the bytes reach the file. Every chunk must open
// under the key at its place, the last with the end mark, and the plaintext
// read back must be as long as the source, else corrupted: the tags prove the
// content is the one digested, so it is not digested a second time. `stop` is asked
// before every chunk; when it answers true the write ends with locked (the
// caller removes `dest`, as on any failure).
std::expected<BlobDigest, VaultError> write_verified_blob(const crypto::Key& key, int source_fd,
                                                          const std::filesystem::path& dest,
                                                          const BlobProgress& progress = {},
                                                          const StopCheck& stop = {});

// Whether the header and first chunk open under `key` (the blob belongs to it).
bool blob_opens_with(const crypto::Key& key, const std::filesystem::path& path);

}  // namespace wf::vault

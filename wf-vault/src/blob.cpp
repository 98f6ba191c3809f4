// The blob format. One chunk-sized buffer whatever the file size; chunks are
// sealed and opened in place.
#include "wf/vault/blob.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "fsio_internal.hpp"
#include "pipe.hpp"
#include "wf/crypto/aead.hpp"
#include "wf/crypto/hash.hpp"
#include "wf/crypto/rng.hpp"
#include "wf/vault/id.hpp"

namespace wf::vault {

namespace {

using K = VaultError::Kind;

constexpr std::array<std::uint8_t, 4> kMagic = {'W', 'F', 'B', '1'};
constexpr std::size_t kPrefixBytes = 19;

std::unexpected<VaultError> storage(int err) {
  return std::unexpected(VaultError::storage(std::error_code(err, std::generic_category())));
}

using detail::Fd;

crypto::Nonce chunk_nonce(std::span<const std::uint8_t> header, std::uint32_t counter, bool last) {
  crypto::Nonce n{};
  std::copy_n(header.begin() + 8, kPrefixBytes, n.begin());
  n[19] = static_cast<std::uint8_t>(counter >> 24);
  n[20] = static_cast<std::uint8_t>(counter >> 16);
  n[21] = static_cast<std::uint8_t>(counter >> 8);
  n[22] = static_cast<std::uint8_t>(counter);
  n[23] = last ? 0x01 : 0x00;
  return n;
}

}  // namespace

std::expected<BlobDigest, VaultError> write_blob(const crypto::Key& key, int source_fd,
                                                 const std::filesystem::path& dest,
                                                 const BlobWriteHook& hook) {
  std::array<std::uint8_t, kBlobHeaderBytes> header{};
  std::copy(kMagic.begin(), kMagic.end(), header.begin());
  header[4] = 1;
  header[6] = kBlobShift;
  if (!crypto::random_bytes(std::span(header).subspan(8, kPrefixBytes))) {
    return std::unexpected(VaultError(K::crypto));
  }

  Fd out(detail::io_open(dest, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return storage(errno);
  if (int e = detail::io_write_all(out.get(), header)) return storage(e);
  const auto tell = [&](const BlobWritten& w) {
    return hook ? hook(w) : std::expected<void, VaultError>();
  };
  if (auto r = tell({header.size(), 0, false, false}); !r) return std::unexpected(r.error());

  // The digest runs on its own thread while the next chunks are read and
  // sealed: each chunk is read into a slot of a ring and sealed into a
  // separate buffer, so its plaintext stays put until the digest has it.
  detail::PipeRing<crypto::SecretBytes, 8> ring;
  crypto::SecretBytes sealed_buf(kBlobChunkBytes + crypto::kTagBytes);
  crypto::Sha256 sha;
  detail::SpanPipe digest(detail::digest_into(sha));
  detail::Writeback writeback(out.get());
  writeback.wrote(header.size());
  std::uint64_t total = 0;
  for (std::uint32_t counter = 0;; ++counter) {
    crypto::SecretBytes& buf = ring.take(kBlobChunkBytes, digest);
    auto n = detail::read_fill(source_fd, buf);
    if (!n) return storage(n.error());
    total += *n;
    if (total > kMaxFileBytes) return std::unexpected(VaultError(K::too_large));
    const std::span<const std::uint8_t> plain(buf.data(), *n);
    ring.handed(digest.push(plain));
    // Only a short read ends the content, so the last chunk is always short (maybe empty).
    const bool last = *n < kBlobChunkBytes;
    const std::span<std::uint8_t> sealed(sealed_buf.data(), *n + crypto::kTagBytes);
    if (!crypto::aead_seal_into(key, chunk_nonce(header, counter, last), plain, header, sealed)) {
      return std::unexpected(VaultError(K::crypto));
    }
    if (int e = detail::io_write_all(out.get(), sealed)) return storage(e);
    writeback.wrote(sealed.size());
    if (auto r = tell({sealed.size(), total, true, last}); !r) return std::unexpected(r.error());
    if (last) break;
  }
  if (int e = detail::io_sync(out.get())) return storage(e);
  if (int e = detail::io_close(out.release())) return storage(e);
  (void)digest.drain();
  const auto sum = sha.finish();
  if (!sum) return std::unexpected(VaultError::from(sum.error()));
  return BlobDigest{total, to_hex(*sum)};
}

namespace {

// Chunk n is opened in ring[n % ring.size()], which the caller owns: a sink
// that passes the plaintext on to another thread keeps it valid until that
// slot comes round again.
std::expected<std::uint64_t, VaultError> read_ring(const crypto::Key& key, const BlobSource& fill,
                                                   std::span<crypto::SecretBytes> ring,
                                                   const BlobSink& sink) {
  std::array<std::uint8_t, kBlobHeaderBytes> header{};
  auto got = fill(header);
  if (!got) return storage(got.error());
  if (*got < header.size()) return std::unexpected(VaultError(K::corrupted));
  if (!std::equal(kMagic.begin(), kMagic.end(), header.begin())) {
    return std::unexpected(VaultError(K::corrupted));
  }
  const std::uint8_t shift = header[6];
  if (header[4] != 1 || header[5] != 0 || header[7] != 0 || shift < kMinBlobShift ||
      shift > kMaxBlobShift) {
    return std::unexpected(VaultError(K::unsupported_version));
  }
  const std::size_t chunk = std::size_t{1} << shift;
  std::uint64_t total = 0;
  for (std::uint64_t counter = 0;; ++counter) {
    crypto::SecretBytes& buf = ring[counter % ring.size()];
    buf.resize(chunk + crypto::kTagBytes);  // on first use only: small blobs take one slot
    auto n = fill(buf);
    if (!n) return storage(n.error());
    // Nothing left means no chunk carried the last flag: the blob was cut short.
    if (*n == 0 || counter > 0xffffffffu) return std::unexpected(VaultError(K::corrupted));
    const bool last = *n < buf.size();
    const std::span<const std::uint8_t> sealed(buf.data(), *n);
    if (!crypto::aead_open_into(key, chunk_nonce(header, static_cast<std::uint32_t>(counter), last),
                                sealed, header, buf)) {
      return std::unexpected(VaultError(K::corrupted));
    }
    const std::span<const std::uint8_t> plain(buf.data(), *n - crypto::kTagBytes);
    total += plain.size();
    auto more = sink(plain);
    if (!more) return std::unexpected(more.error());
    if (!*more || last) break;
  }
  return total;
}

// The reading side of write_verified_blob: reads only bytes the writer has
// already written, and sees the end of the file only once the writer is done.
struct Trail {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t written = 0;
  bool done = false;
  bool failed = false;

  void advance(std::uint64_t n) {
    {
      std::lock_guard lk(mu);
      written += n;
    }
    cv.notify_all();
  }
  void finish(bool ok) {
    {
      std::lock_guard lk(mu);
      done = true;
      failed = !ok;
    }
    cv.notify_all();
  }
};

}  // namespace

std::expected<std::uint64_t, VaultError> read_blob(const crypto::Key& key,
                                                   const std::filesystem::path& path,
                                                   const BlobSink& sink) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ENOENT) return std::unexpected(VaultError(K::not_found));
    return storage(errno);
  }
  return read_blob(key, in.get(), sink);
}

std::expected<std::uint64_t, VaultError> read_blob(const crypto::Key& key, int fd,
                                                   const BlobSink& sink) {
  crypto::SecretBytes buf;
  return read_ring(
      key, [fd](std::span<std::uint8_t> out) { return detail::read_fill(fd, out); },
      std::span(&buf, 1), sink);
}

std::expected<std::uint64_t, VaultError> read_blob_from(const crypto::Key& key,
                                                        const BlobSource& source,
                                                        const BlobSink& sink) {
  crypto::SecretBytes buf;
  return read_ring(key, source, std::span(&buf, 1), sink);
}

std::expected<std::uint64_t, VaultError> read_blob(const crypto::Key& key, int fd,
                                                   std::span<crypto::SecretBytes> ring,
                                                   const BlobSink& sink) {
  if (ring.empty()) return std::unexpected(VaultError(K::corrupted));
  return read_ring(
      key, [fd](std::span<std::uint8_t> out) { return detail::read_fill(fd, out); }, ring, sink);
}

std::expected<BlobDigest, VaultError> write_verified_blob(const crypto::Key& key, int source_fd,
                                                          const std::filesystem::path& dest,
                                                          const BlobProgress& progress,
                                                          const StopCheck& stop) {
  Trail trail;
  std::mutex progress_mu;
  std::uint64_t written_plain = 0, verified_plain = 0;
  auto report = [&](std::uint64_t* which, std::uint64_t done) {
    if (!progress) return;
    std::lock_guard lk(progress_mu);
    *which = done;
    progress((written_plain + verified_plain) / 2);
  };

  // The writer creates the file; the verifier opens it once it exists.
  std::expected<std::uint64_t, VaultError> verified = std::unexpected(VaultError(K::corrupted));
  std::thread verifier;
  bool verifier_started = false;
  auto start_verifier = [&] {
    verifier_started = true;
    verifier = std::thread([&] {
      Fd in(::open(dest.c_str(), O_RDONLY | O_CLOEXEC));
      if (in.get() < 0) {
        verified = storage(errno);
        return;
      }
      std::uint64_t pos = 0;
      const BlobSource trailing =
          [&](std::span<std::uint8_t> out) -> std::expected<std::size_t, int> {
        std::size_t got = 0;
        while (got < out.size()) {
          std::uint64_t avail = 0;
          {
            std::unique_lock lk(trail.mu);
            trail.cv.wait(lk, [&] { return trail.written > pos || trail.done; });
            if (trail.failed) return std::unexpected(ECANCELED);
            avail = trail.written - pos;
          }
          if (avail == 0) break;  // the writer is done: this is the end
          const std::size_t want =
              static_cast<std::size_t>(std::min<std::uint64_t>(avail, out.size() - got));
          const ssize_t n = ::pread(in.get(), out.data() + got, want, static_cast<off_t>(pos));
          if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
          }
          if (n == 0) return std::unexpected(EIO);  // written bytes must be there
          got += static_cast<std::size_t>(n);
          pos += static_cast<std::uint64_t>(n);
        }
        return got;
      };
      verified = read_blob_from(
          key, trailing,
          [&](std::span<const std::uint8_t> plain) -> std::expected<bool, VaultError> {
            report(&verified_plain, verified_plain + plain.size());
            return true;
          });
    });
  };

  const BlobWriteHook follow = [&](const BlobWritten& w) -> std::expected<void, VaultError> {
    if (!w.chunk) start_verifier();  // the file exists once its header is written
    trail.advance(w.bytes);
    if (w.chunk) report(&written_plain, w.plain);
    if (!w.last && should_stop(stop)) return std::unexpected(VaultError(K::locked));
    return {};
  };
  const auto written = write_blob(key, source_fd, dest, follow);
  trail.finish(written.has_value());
  if (verifier_started) verifier.join();
  if (!written) return written;
  if (!verified) {
    return std::unexpected(verified.error() == K::not_found ? VaultError(K::corrupted)
                                                            : verified.error());
  }
  // Every chunk opened under the key, at its place in the order, and the last
  // one carried the end mark: the file holds exactly the chunks that were
  // sealed, so the plaintext it gives back is the plaintext that was digested.
  // A second SHA-256 of it would only repeat what the tags already prove.
  if (*verified != written->size) return std::unexpected(VaultError(K::corrupted));
  return written;
}

std::expected<void, VaultError> verify_blob(const crypto::Key& key,
                                            const std::filesystem::path& path, std::uint64_t size,
                                            std::string_view sha256_hex,
                                            const BlobProgress& progress) {
  crypto::Sha256 sha;
  std::uint64_t seen = 0;
  auto read = read_blob(
      key, path, [&](std::span<const std::uint8_t> plain) -> std::expected<bool, VaultError> {
        sha.update(plain);
        seen += plain.size();
        if (progress) progress(seen);
        return true;
      });
  if (!read)
    return std::unexpected(read.error() == K::not_found ? VaultError(K::corrupted) : read.error());
  const auto digest = sha.finish();
  if (!digest) return std::unexpected(VaultError::from(digest.error()));
  if (*read != size || to_hex(*digest) != sha256_hex) {
    return std::unexpected(VaultError(K::corrupted));
  }
  return {};
}

bool blob_opens_with(const crypto::Key& key, const std::filesystem::path& path) {
  auto r = read_blob(
      key, path,
      [](std::span<const std::uint8_t>) -> std::expected<bool, VaultError> { return false; });
  return r.has_value();
}

}  // namespace wf::vault

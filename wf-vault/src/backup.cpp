#include "wf/vault/backup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "fsio_internal.hpp"
#include "pipe.hpp"
#include "stored_ids.hpp"
#include "wf/crypto/hash.hpp"
#include "wf/crypto/text.hpp"
#include "wf/json.hpp"
#include "wf/json/members.hpp"
#include "wf/vault/blob.hpp"
#include "wf/vault/files.hpp"
#include "wf/vault/fsio.hpp"
#include "wf/vault/id.hpp"
#include "wf/vault/layout.hpp"
#include "wf/vault/record.hpp"
#include "wf/vault/sealed.hpp"
#include "wf/vault/vault.hpp"

namespace wf::vault {

namespace fs = std::filesystem;
using K = VaultError::Kind;

namespace {

// The archive opens with its format's name, zero-padded to eight bytes.
static_assert(kBackupFormat.size() <= 8);
constexpr std::array<std::uint8_t, 8> kMagic = [] {
  std::array<std::uint8_t, 8> m{};
  for (std::size_t i = 0; i < kBackupFormat.size(); ++i) {
    m[i] = static_cast<std::uint8_t>(kBackupFormat[i]);
  }
  return m;
}();
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

std::unexpected<VaultError> storage(int err) {
  return std::unexpected(VaultError::storage(std::error_code(err, std::generic_category())));
}
std::unexpected<VaultError> fail(K k) {
  return std::unexpected(VaultError(k));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint64_t get_le(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = v << 8 | b[i];
  return v;
}

struct Source {
  BackupObjectKind kind;
  std::string id;
  fs::path path;
  std::uint64_t length = 0;
  std::array<std::uint8_t, 32> sha256{};
};

// Buffers of kCopyChunk that the reading loop fills in turn while threads
// still digest the ones before.
using Ring = detail::PipeRing<std::vector<std::uint8_t>, 4>;

// An object at least this long has its digest taken on its own thread; below
// it the hand-over would cost more than it saves.
constexpr std::uint64_t kThreadedObjectBytes = std::uint64_t{1} << 16;

// The length of a vault file, or not_found (the index) / storage. An object
// listed a moment ago and gone now was removed by a command meanwhile.
std::expected<void, VaultError> measure(Source& s) {
  struct stat st {};
  if (::stat(s.path.c_str(), &st) != 0) {
    if (errno != ENOENT) return storage(errno);
    return s.kind == BackupObjectKind::index ? fail(K::not_found)
                                             : std::unexpected(backup_vault_changed());
  }
  s.length = static_cast<std::uint64_t>(st.st_size);
  return {};
}

bool readable(const fs::path& p) {
  detail::Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  return fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

// The vault's objects in archive order, with their lengths.
std::expected<std::vector<Source>, VaultError> collect(const fs::path& dir) {
  std::vector<Source> out;
  using namespace layout;
  out.push_back({BackupObjectKind::index, "", index_path(dir)});
  auto records = detail::stored_ids(dir / kRecordsDir, kRecordExt, detail::IdNames::canonical);
  if (!records) return std::unexpected(records.error());
  for (const Id& record : *records) {
    std::string id = record.hex();
    fs::path p = object_path(dir, kRecordsDir, id, kRecordExt);
    out.push_back({BackupObjectKind::record, std::move(id), std::move(p)});
  }
  auto blobs = detail::stored_ids(dir / kBlobsDir, kBlobExt, detail::IdNames::canonical);
  if (!blobs) return std::unexpected(blobs.error());
  for (const Id& blob : *blobs) {
    const std::string id = blob.hex();
    out.push_back({BackupObjectKind::blob, id, object_path(dir, kBlobsDir, id, kBlobExt)});
    // A key record that cannot be read is left out; the blob still goes in.
    Source key{BackupObjectKind::blob_key, id, object_path(dir, kBlobKeysDir, id, kKeyRecordExt)};
    if (readable(key.path)) out.push_back(std::move(key));
  }
  for (Source& s : out) {
    if (auto ok = measure(s); !ok) return std::unexpected(ok.error());
  }
  return out;
}

struct ManifestEntry {
  std::string kind;
  std::string id;
  std::uint64_t len = 0;
  std::string sha256;
};
constexpr auto fields_of(json::Tag<ManifestEntry>) {
  return json::record<ManifestEntry>(
      "ManifestEntry", json::Order::document, json::field<&ManifestEntry::kind>("kind"),
      json::field<&ManifestEntry::id>("id"), json::field<&ManifestEntry::len>("len"),
      json::field<&ManifestEntry::sha256>("sha256"));
}
struct Manifest {
  std::string format;
  std::int64_t created_at = 0;
  std::string vault_id;
  std::uint64_t item_count = 0;
  std::uint64_t file_count = 0;
  std::vector<ManifestEntry> entries;
};
constexpr auto fields_of(json::Tag<Manifest>) {
  return json::record<Manifest>(
      "Manifest", json::Order::document, json::field<&Manifest::format>("format"),
      json::field<&Manifest::created_at>("created_at"),
      json::field<&Manifest::vault_id>("vault_id"),
      json::field<&Manifest::item_count>("item_count"),
      json::field<&Manifest::file_count>("file_count"), json::field<&Manifest::entries>("entries"));
}

crypto::SecretBytes manifest_text(const VaultHeader& header, std::uint64_t items,
                                  std::uint64_t files, const std::vector<Source>& objects,
                                  std::int64_t now) {
  Manifest m{std::string(kBackupFormat), now, header.vault_id, items, files, {}};
  m.entries.reserve(objects.size());
  for (const Source& s : objects) {
    m.entries.push_back({std::string(to_text(s.kind)), s.id, s.length, to_hex(s.sha256)});
  }
  crypto::SecretBytes out;
  json::encode_compact(out, m);
  return out;
}

// Streams one object into the archive, digesting it and the payload as it
// goes: the payload's digest on its thread, a large object's own on the
// other, the reading and writing here. Its length must still be the one in
// the manifest.
std::expected<void, VaultError> copy_in(int out, Source& s, Ring& ring, detail::SpanPipe& payload,
                                        crypto::Sha256& object, detail::SpanPipe& object_pipe,
                                        detail::Writeback& writeback, const StopCheck& stop) {
  detail::Fd in(::open(s.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) {
    return errno == ENOENT ? std::unexpected(backup_vault_changed()) : storage(errno);
  }
  const bool threaded = s.length >= kThreadedObjectBytes;
  std::uint64_t done = 0;
  for (;;) {
    if (should_stop(stop)) return fail(K::locked);
    std::vector<std::uint8_t>& buf = ring.take(kCopyChunk, payload, &object_pipe);
    auto n = detail::read_fill(in.get(), buf);
    if (!n) return storage(n.error());
    if (*n == 0) break;
    done += *n;
    if (done > s.length) break;
    const std::span<const std::uint8_t> got(buf.data(), *n);
    const std::uint64_t tp = payload.push(got);
    std::uint64_t to = 0;
    if (threaded) {
      to = object_pipe.push(got);
    } else {
      object.update(got);
    }
    ring.handed(tp, to);
    if (int e = detail::io_write_all(out, got)) return storage(e);
    writeback.wrote(got.size());
    if (*n < buf.size()) break;
  }
  if (done != s.length) return std::unexpected(backup_vault_changed());
  (void)object_pipe.drain();
  auto digest = object.finish();
  if (!digest) return std::unexpected(VaultError::from(digest.error()));
  s.sha256 = *digest;
  return {};
}

// Writes the archive into the open temporary file in one pass over the vault:
// the manifest's size is known from the objects' lengths alone (digests are
// fixed-width hex), so its place is kept and it is sealed and written there
// after the payload, with the payload digest.
std::expected<std::uint64_t, VaultError> write_archive(int fd, const VaultHeader& header,
                                                       const crypto::Key& backup_key,
                                                       std::uint64_t items, std::uint64_t files,
                                                       std::vector<Source>& objects,
                                                       std::int64_t now, const StopCheck& stop) {
  const std::string header_text = serialize_header(header);
  if (header_text.size() > kMaxBackupHeaderBytes) return fail(K::corrupted);
  const std::size_t manifest_size = manifest_text(header, items, files, objects, now).size();
  if (manifest_size > kMaxSealedPlaintext) return fail(K::too_large);
  const std::size_t m = kSealedHeaderBytes + padded_length(manifest_size) + crypto::kTagBytes;
  if (m > kMaxBackupManifestBytes) return fail(K::too_large);

  std::vector<std::uint8_t> head(kMagic.begin(), kMagic.end());
  put_u32(head, static_cast<std::uint32_t>(header_text.size()));
  head.insert(head.end(), header_text.begin(), header_text.end());
  const std::uint64_t digest_at = head.size();
  head.resize(head.size() + 32, 0);
  put_u32(head, static_cast<std::uint32_t>(m));
  head.resize(head.size() + m, 0);
  if (int e = detail::io_write_all(fd, head)) return storage(e);
  detail::Writeback writeback(fd);
  writeback.wrote(head.size());

  // Every object's framing, built up front: the payload's digest thread reads
  // it while the loop goes on, so it stays where it is until the end.
  std::vector<std::uint8_t> frames;
  std::vector<std::size_t> frame_at;
  for (const Source& s : objects) {
    frame_at.push_back(frames.size());
    frames.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(s.kind) + 1));
    frames.push_back(static_cast<std::uint8_t>(s.id.size()));
    frames.insert(frames.end(), s.id.begin(), s.id.end());
    put_u64(frames, s.length);
  }
  frame_at.push_back(frames.size());

  // Declared before the pipes, which join their threads first on every way out.
  Ring ring;
  crypto::Sha256 payload, object;
  detail::SpanPipe payload_pipe(detail::digest_into(payload));
  detail::SpanPipe object_pipe(detail::digest_into(object));
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    Source& s = objects[i];
    const std::span<const std::uint8_t> rec(frames.data() + frame_at[i],
                                            frame_at[i + 1] - frame_at[i]);
    payload_pipe.push(rec);
    if (int e = detail::io_write_all(fd, rec)) return storage(e);
    writeback.wrote(rec.size());
    if (auto ok = copy_in(fd, s, ring, payload_pipe, object, object_pipe, writeback, stop); !ok) {
      return std::unexpected(ok.error());
    }
    total += s.length;
  }
  (void)payload_pipe.drain();
  auto digest = payload.finish();
  if (!digest) return std::unexpected(VaultError::from(digest.error()));

  auto sealed =
      seal(SealedKind::manifest, backup_key, manifest_text(header, items, files, objects, now));
  if (!sealed) return std::unexpected(sealed.error());
  if (sealed->size() != m) return fail(K::corrupted);  // cannot happen: same widths

  std::vector<std::uint8_t> tail(digest->begin(), digest->end());
  put_u32(tail, static_cast<std::uint32_t>(m));
  tail.insert(tail.end(), sealed->begin(), sealed->end());
  if (::lseek(fd, static_cast<off_t>(digest_at), SEEK_SET) < 0) return storage(errno);
  if (int e = detail::io_write_all(fd, tail)) return storage(e);
  return total;
}

// The payload's object records, walked as its bytes stream past; the first
// framing fault stops the walk and is kept.
class PayloadWalker {
 public:
  void feed(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    std::size_t i = 0;
    while (i < bytes.size() && !error_) {
      if (stage_ == Stage::data) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
        sha_.update(bytes.subspan(i, n));
        remaining_ -= n;
        i += n;
        if (remaining_ == 0) finish_object();
        continue;
      }
      const std::size_t n = std::min(need_ - have_, bytes.size() - i);
      std::memcpy(frame_ + have_, bytes.data() + i, n);
      have_ += n;
      i += n;
      if (have_ == need_) frame_complete(offset + i);
    }
  }

  // At the end of the payload: a record cut short is corrupted.
  void finish() {
    if (!error_ && (stage_ != Stage::head || have_ != 0)) error_ = K::corrupted;
  }

  std::vector<BackupObject>& objects() { return objects_; }
  const std::optional<VaultError>& error() const { return error_; }

 private:
  enum class Stage { head, ident, length, data };

  void frame_complete(std::uint64_t end_offset) {
    switch (stage_) {
      case Stage::head: {
        const std::uint8_t kind = static_cast<std::uint8_t>(frame_[0] - 1);
        if (kind > 3) {
          error_ = K::unsupported_version;
          return;
        }
        current_ = BackupObject{};
        current_.kind = static_cast<BackupObjectKind>(kind);
        id_len_ = frame_[1];
        next(id_len_ == 0 ? Stage::length : Stage::ident, id_len_ == 0 ? 8 : id_len_);
        return;
      }
      case Stage::ident:
        current_.id.assign(reinterpret_cast<const char*>(frame_), have_);
        if (!crypto::utf8::valid(current_.id)) {
          error_ = K::corrupted;
          return;
        }
        next(Stage::length, 8);
        return;
      case Stage::length:
        current_.length = get_le(std::span<const std::uint8_t>(frame_, 8));
        if (current_.length > kMaxBackupObjectBytes) {
          error_ = K::corrupted;
          return;
        }
        current_.offset = end_offset;
        remaining_ = current_.length;
        have_ = 0;
        stage_ = Stage::data;
        if (remaining_ == 0) finish_object();
        return;
      case Stage::data:
        return;
    }
  }

  void next(Stage s, std::size_t need) {
    stage_ = s;
    need_ = need;
    have_ = 0;
  }

  void finish_object() {
    auto digest = sha_.finish();
    if (!digest) {
      error_ = VaultError::from(digest.error());
      return;
    }
    current_.sha256 = *digest;
    objects_.push_back(std::move(current_));
    next(Stage::head, 2);
  }

  Stage stage_ = Stage::head;
  std::uint8_t frame_[255]{};
  std::size_t need_ = 2, have_ = 0;
  std::size_t id_len_ = 0;
  std::uint64_t remaining_ = 0;
  BackupObject current_;
  crypto::Sha256 sha_;
  std::vector<BackupObject> objects_;
  std::optional<VaultError> error_;
};

}  // namespace

struct BackupAccess {
  static int fd(const BackupFile& b) { return b.fd_; }
  static const std::vector<std::uint8_t>& manifest(const BackupFile& b) {
    return b.sealed_manifest_;
  }
  static const std::vector<BackupObject>& objects(const BackupFile& b) { return b.objects_; }
  static const std::optional<VaultError>& walk_error(const BackupFile& b) { return b.walk_error_; }
};

std::string_view to_text(BackupObjectKind k) noexcept {
  switch (k) {
    case BackupObjectKind::index:
      return "index";
    case BackupObjectKind::record:
      return "record";
    case BackupObjectKind::blob:
      return "blob";
    case BackupObjectKind::blob_key:
      return "blob_key";
  }
  return "";
}

// ---- Writing ----

VaultError backup_vault_changed() noexcept {
  return VaultError::storage(std::make_error_code(std::errc::resource_unavailable_try_again));
}

bool is_backup_vault_changed(const VaultError& e) noexcept {
  return e == K::storage && e.io_error() == std::errc::resource_unavailable_try_again;
}

namespace {

// A new temporary archive, owner-only from the start. One left by an earlier
// attempt that was killed is removed first when it is ours: a regular file of
// this user (lstat: a link is never followed, and anything else is left alone,
// so the exclusive create below then fails).
int create_temp(const fs::path& temp) {
  struct stat st {};
  if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    ::unlink(temp.c_str());
  }
  return detail::io_open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

}  // namespace

std::expected<BackupInfo, VaultError> write_backup(
    const fs::path& vault_dir, const VaultHeader& header, const crypto::Key& backup_key,
    std::uint64_t item_count, std::uint64_t file_count, const fs::path& dest, std::int64_t now,
    const StopCheck& stop, const BackupCommitCheck& before_commit) {
  if (should_stop(stop)) return fail(K::locked);
  auto objects = collect(vault_dir);
  if (!objects) return std::unexpected(objects.error());

  fs::path temp = dest;
  temp.replace_extension(std::string(layout::kBackupExt) + ".tmp");
  // The archive holds the wrapped vault key: owner-only, like the vault itself.
  detail::Fd fd(create_temp(temp));
  if (fd.get() < 0) return storage(errno);
  auto written =
      write_archive(fd.get(), header, backup_key, item_count, file_count, *objects, now, stop);
  int err = 0;
  if (!written) {
    ::close(fd.release());
  } else if (should_stop(stop)) {
    ::close(fd.release());
    written = fail(K::locked);
  } else if ((err = detail::io_sync(fd.get())) != 0) {
    ::close(fd.release());
    written = storage(err);
  } else if ((err = detail::io_close(fd.release())) != 0) {
    written = storage(err);
  } else if (should_stop(stop)) {
    written = fail(K::locked);
  } else if (auto ok = before_commit ? before_commit() : std::expected<void, VaultError>(); !ok) {
    written = std::unexpected(ok.error());
  } else if (detail::io_rename(temp, dest) != 0) {
    written = storage(errno);
  }
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(written.error());
  }
  const fs::path parent = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
  if (int e = detail::io_sync_dir(parent)) return storage(e);
  return BackupInfo{now, item_count, file_count, objects->size(), *written};
}

// ---- Reading ----

BackupFile::BackupFile(BackupFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      header_(std::move(o.header_)),
      sealed_manifest_(std::move(o.sealed_manifest_)),
      objects_(std::move(o.objects_)),
      walk_error_(std::move(o.walk_error_)) {}

BackupFile::~BackupFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<BackupFile, VaultError> read_backup(const fs::path& path) {
  BackupFile b;
  // A FIFO or a device named like an archive is refused here, never waited on.
  auto opened = open_regular_file(path);
  if (!opened) {
    if (opened.error() == std::errc::no_such_file_or_directory) return fail(K::not_found);
    return std::unexpected(VaultError::storage(opened.error()));
  }
  b.fd_ = opened->release();

  // Exactly n bytes, else corrupted (a read error is storage).
  auto read_exact = [&](std::span<std::uint8_t> out) -> std::expected<void, VaultError> {
    auto n = detail::read_fill(b.fd_, out);
    if (!n) return storage(n.error());
    if (*n < out.size()) return fail(K::corrupted);
    return {};
  };

  std::array<std::uint8_t, 8> magic{};
  if (auto ok = read_exact(magic); !ok) return std::unexpected(ok.error());
  if (magic != kMagic) return fail(K::unsupported_version);

  std::array<std::uint8_t, 4> len{};
  if (auto ok = read_exact(len); !ok) return std::unexpected(ok.error());
  const std::uint64_t h = get_le(len);
  if (h > kMaxBackupHeaderBytes) return fail(K::corrupted);
  std::vector<std::uint8_t> header(h);
  if (auto ok = read_exact(header); !ok) return std::unexpected(ok.error());
  auto parsed =
      parse_header(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
  if (!parsed) return std::unexpected(parsed.error());
  if (auto ok = check_header(*parsed); !ok) return std::unexpected(ok.error());
  b.header_ = std::move(*parsed);

  std::array<std::uint8_t, 32> expected_digest{};
  if (auto ok = read_exact(expected_digest); !ok) return std::unexpected(ok.error());
  if (auto ok = read_exact(len); !ok) return std::unexpected(ok.error());
  const std::uint64_t m = get_le(len);
  if (m > kMaxBackupManifestBytes) return fail(K::corrupted);
  b.sealed_manifest_.resize(m);
  if (auto ok = read_exact(b.sealed_manifest_); !ok) return std::unexpected(ok.error());

  std::uint64_t offset = 48 + h + m;
  // The payload's digest on its own thread, the objects' digests (the walk)
  // here: every byte is digested twice, once on each core.
  Ring ring;
  crypto::Sha256 sha;
  PayloadWalker walker;
  detail::SpanPipe payload(detail::digest_into(sha));
  for (;;) {
    std::vector<std::uint8_t>& buf = ring.take(kCopyChunk, payload);
    auto n = detail::read_fill(b.fd_, buf);
    if (!n) return storage(n.error());
    const std::span<const std::uint8_t> got(buf.data(), *n);
    ring.handed(payload.push(got));
    walker.feed(got, offset);
    offset += *n;
    if (*n < buf.size()) break;
  }
  (void)payload.drain();
  walker.finish();
  auto digest = sha.finish();
  if (!digest) return std::unexpected(VaultError::from(digest.error()));
  if (*digest != expected_digest) return fail(K::corrupted);
  b.objects_ = std::move(walker.objects());
  b.walk_error_ = walker.error();
  return b;
}

std::expected<crypto::KeySet, VaultError> unlock_backup(const BackupFile& b,
                                                        std::span<const std::uint8_t> password) {
  auto mvk = unwrap_attempt(b.header(), password);
  if (!mvk) return std::unexpected(mvk.error());
  auto keys = header_key_set(b.header(), *mvk);
  mvk->clear();
  return keys;
}

std::expected<CheckedBackup, VaultError> check_manifest(const BackupFile& b,
                                                        const crypto::KeySet& keys) {
  Manifest manifest;
  {
    auto plain = open_sealed(SealedKind::manifest, keys.backup(), BackupAccess::manifest(b));
    if (!plain) return std::unexpected(plain.error());
    auto doc =
        json::parse(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    if (!doc) return fail(K::corrupted);
    auto decoded = json::decode<Manifest>(*doc);
    if (!decoded) return fail(K::corrupted);
    manifest = std::move(*decoded);
  }
  if (manifest.format != kBackupFormat) return fail(K::unsupported_version);
  if (const auto& e = BackupAccess::walk_error(b)) return std::unexpected(*e);

  const auto& objects = BackupAccess::objects(b);
  if (objects.size() != manifest.entries.size()) return fail(K::corrupted);
  CheckedBackup out;
  out.info = {manifest.created_at, manifest.item_count, manifest.file_count,
              manifest.entries.size(), 0};
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const ManifestEntry& e = manifest.entries[i];
    const BackupObject& o = objects[i];
    if (e.kind != to_text(o.kind) || e.id != o.id || e.len != o.length ||
        e.sha256 != to_hex(o.sha256)) {
      return fail(K::corrupted);
    }
    out.info.total_bytes += o.length;
  }
  out.objects = objects;
  return out;
}

// ---- Restoring ----

namespace {

std::expected<fs::path, VaultError> object_path(const fs::path& dir, const BackupObject& o) {
  if (o.kind == BackupObjectKind::index) return layout::index_path(dir);
  auto id = parse_id(o.id);
  if (!id) return std::unexpected(id.error());
  switch (o.kind) {
    case BackupObjectKind::record:
      return record_path(dir, *id);
    case BackupObjectKind::blob:
      return blob_path(dir, *id);
    default:
      return key_record_path(dir, *id);
  }
}

// Closes a restored object's temporary file and renames it to its place; on
// failure the temporary file is gone.
std::expected<void, VaultError> place(detail::Fd& out, const fs::path& temp,
                                      const fs::path& target) {
  if (int e = detail::io_close(out.release())) {
    ::unlink(temp.c_str());
    return storage(e);
  }
  if (detail::io_rename(temp, target) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return storage(e);
  }
  return {};
}

// Copies one object out of the archive to a temporary file beside its target,
// checking its digest again (the archive may have changed since it was
// checked), and renames it into place. A large object is digested on the
// pipe's thread while the next stretch is read and this one written. Its data
// reaches the disk with the sync of the whole file system that follows the
// last object; its write-back starts as it is written.
std::expected<void, VaultError> copy_object(int archive, const BackupObject& o,
                                            const fs::path& target, std::uint64_t n, Ring& ring,
                                            crypto::Sha256& sha, detail::SpanPipe& pipe,
                                            const StopCheck& stop) {
  const fs::path temp = temp_path_for(target, n);
  detail::Fd out(detail::io_open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (out.get() < 0) return storage(errno);
  auto fail_here = [&](VaultError e) {
    ::close(out.release());
    ::unlink(temp.c_str());
    return std::unexpected(e);
  };
  const bool threaded = o.length >= kThreadedObjectBytes;
  detail::Writeback writeback(out.get());
  std::uint64_t done = 0;
  while (done < o.length) {
    if (should_stop(stop)) return fail_here(K::locked);
    std::vector<std::uint8_t>& buf = ring.take(kCopyChunk, pipe);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), o.length - done));
    auto got = detail::read_fill(archive, std::span(buf.data(), want),
                                 static_cast<std::int64_t>(o.offset + done));
    if (!got) return fail_here(VaultError::storage({got.error(), std::generic_category()}));
    if (*got < want) return fail_here(K::corrupted);  // the archive shrank since it was checked
    const std::span<const std::uint8_t> bytes(buf.data(), want);
    if (threaded) {
      ring.handed(pipe.push(bytes));
    } else {
      sha.update(bytes);
    }
    if (int e = detail::io_write_all(out.get(), bytes)) {
      return fail_here(VaultError::storage({e, std::generic_category()}));
    }
    writeback.wrote(want);
    done += want;
  }
  (void)pipe.drain();
  auto digest = sha.finish();
  if (!digest) return fail_here(VaultError::from(digest.error()));
  if (*digest != o.sha256) return fail_here(K::corrupted);  // changed since it was checked
  return place(out, temp, target);
}

// The content key that a blob's key record in the archive holds, when the
// record is the one checked and opens under the vault's key; else nullopt,
// and the blob is checked by its digest instead.
std::optional<crypto::Key> content_key(int archive, const BackupObject& k,
                                       const crypto::Key& filewrap, std::string_view blob_id) {
  if (k.kind != BackupObjectKind::blob_key || k.id != blob_id || k.length > kCopyChunk) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> sealed(static_cast<std::size_t>(k.length));
  auto got = detail::read_fill(archive, sealed, static_cast<std::int64_t>(k.offset));
  if (!got || *got != sealed.size() || crypto::sha256(sealed) != k.sha256) return std::nullopt;
  auto plain = open_sealed(SealedKind::key_record, filewrap, sealed);
  if (!plain) return std::nullopt;
  auto record = parse_key_record(
      std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  if (!record || record->file_id.hex() != blob_id) return std::nullopt;
  return std::move(record->fck);
}

// copy_object for a blob whose content key is known: instead of a second
// SHA-256 (a third pass over the bytes), every chunk is opened under the key
// as it is copied. A content key seals one blob only, and the tags cover
// every byte of it (the header is their associated data), so a blob that
// opens whole under the key from the checked key record and ends exactly
// where the object does is the blob that was checked. Answers false, having
// removed what it wrote, when the blob does not open that way: a blob
// damaged in the vault is in the archive as it was and is restored as it
// was, so the caller copies it again checked by its digest.
std::expected<bool, VaultError> copy_blob(int archive, const BackupObject& o,
                                          const fs::path& target, std::uint64_t n,
                                          const crypto::Key& fck, const StopCheck& stop) {
  const fs::path temp = temp_path_for(target, n);
  detail::Fd out(detail::io_open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (out.get() < 0) return storage(errno);
  auto give_up = [&](std::expected<bool, VaultError> e) {
    ::close(out.release());
    ::unlink(temp.c_str());
    return e;
  };
  detail::Writeback writeback(out.get());
  std::uint64_t done = 0;
  // Each stretch is written as it is read, before it is opened in place.
  const BlobSource copy = [&](std::span<std::uint8_t> buf) -> std::expected<std::size_t, int> {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), o.length - done));
    auto got =
        detail::read_fill(archive, buf.first(want), static_cast<std::int64_t>(o.offset + done));
    if (!got) return std::unexpected(got.error());
    if (int e = detail::io_write_all(out.get(), buf.first(*got))) return std::unexpected(e);
    writeback.wrote(*got);
    done += *got;
    return *got;
  };
  auto opened = read_blob_from(
      fck, copy, [&](std::span<const std::uint8_t>) -> std::expected<bool, VaultError> {
        if (should_stop(stop)) return fail(K::locked);
        return true;
      });
  if (!opened) {
    if (opened.error() == K::corrupted || opened.error() == K::unsupported_version) {
      return give_up(false);
    }
    return give_up(std::unexpected(opened.error()));
  }
  if (done != o.length) return give_up(false);  // bytes after the final chunk
  if (auto placed = place(out, temp, target); !placed) return std::unexpected(placed.error());
  return true;
}

std::expected<void, VaultError> write_objects(const RestoreSource& src, const fs::path& dir,
                                              const StopCheck& stop) {
  if (auto ok = ensure_layout(dir); !ok) return ok;
  Ring ring;
  crypto::Sha256 sha;
  detail::SpanPipe pipe(detail::digest_into(sha));
  const int archive = BackupAccess::fd(src.file);
  const auto& objects = src.checked.objects;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const BackupObject& o = objects[i];
    if (should_stop(stop)) return fail(K::locked);
    auto target = object_path(dir, o);
    if (!target) return std::unexpected(target.error());
    // A blob's key record follows it in the archive.
    std::optional<crypto::Key> fck;
    if (o.kind == BackupObjectKind::blob && i + 1 < objects.size()) {
      fck = content_key(archive, objects[i + 1], src.filewrap, o.id);
    }
    if (fck) {
      auto proven = copy_blob(archive, o, *target, i, *fck, stop);
      if (!proven) return std::unexpected(proven.error());
      if (*proven) continue;
    }
    if (auto ok = copy_object(archive, o, *target, i, ring, sha, pipe, stop); !ok) return ok;
  }
  // One sync of the file system makes every object durable before the header
  // that turns the folder into a vault is written.
  {
    detail::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() < 0) return storage(errno);
    if (int e = detail::io_sync(d.get())) return storage(e);
    if (::syncfs(d.get()) != 0) return storage(errno);
  }
  for (std::string_view sub : layout::kObjectDirs) {
    if (int e = detail::io_sync_dir(dir / sub)) return storage(e);
  }
  if (int e = detail::io_sync_dir(dir / ".")) return storage(e);
  if (should_stop(stop)) return fail(K::locked);
  return write_header(dir, src.file.header());
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

bool has_header(const fs::path& dir) {
  std::error_code ec;
  return fs::symlink_status(layout::header_path(dir), ec).type() == fs::file_type::regular;
}

bool holds_vault(const fs::path& dir) {
  return present(layout::header_path(dir)) || !leftover_vault_files(dir).empty();
}

fs::path parent_of(const fs::path& vault_dir) {
  return vault_dir.parent_path().empty() ? fs::path(".") : vault_dir.parent_path();
}

// An flock on a restore's folder, held while the restore runs.
class FolderLock {
 public:
  // Taken without waiting; false when another open file holds it.
  bool take(const fs::path& dir) {
    fd_ = OwnedFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    return fd_.get() >= 0 && ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0;
  }

 private:
  OwnedFd fd_;
};

// Whether a restore in some process is still working in `dir`.
bool restore_running_in(const fs::path& dir) {
  OwnedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  return fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// The set-aside folder a marker names; nullopt when the marker cannot be read.
std::optional<std::string> marker_aside(const fs::path& dir, const fs::path& vault_dir) {
  auto bytes = read_whole_file(dir / kRestoreMarker);
  if (!bytes) return std::nullopt;
  std::string name(bytes->begin(), bytes->end());
  // A name of a sibling and nothing else: never a path out of the vaults folder.
  if (name.find('/') != std::string::npos || name == "." || name == ".." ||
      name == dir.filename().string() || name == vault_dir.filename().string()) {
    return std::nullopt;
  }
  return name;
}

bool is_restore_folder(const std::string& name) {
  return name.starts_with(kRestoreFolderPrefix);
}

}  // namespace

std::expected<RestoreSource, RestoreFailure> open_restore(const fs::path& backup,
                                                          std::span<const std::uint8_t> passphrase,
                                                          const fs::path& vault_dir,
                                                          bool replace_existing) {
  using Stage = RestoreFailure::Stage;
  auto other = [](VaultError e) { return std::unexpected(RestoreFailure{Stage::other, e}); };
  if (!replace_existing && holds_vault(vault_dir)) {
    return std::unexpected(RestoreFailure{Stage::vault_exists, K::vault_exists});
  }
  auto file = read_backup(backup);
  if (!file) return other(file.error());
  auto keys = unlock_backup(*file, passphrase);
  if (!keys) return other(keys.error());
  auto checked = check_manifest(*file, *keys);
  if (!checked) return other(checked.error());
  return RestoreSource{std::move(*file), std::move(*checked), keys->filewrap()};
}

std::expected<Restored, RestoreFailure> restore_checked(const RestoreSource& src,
                                                        const fs::path& vault_dir,
                                                        bool replace_existing,
                                                        std::string_view date_stamp,
                                                        const StopCheck& stop) {
  using Stage = RestoreFailure::Stage;
  auto other = [](VaultError e) { return std::unexpected(RestoreFailure{Stage::other, e}); };
  const bool replacing = holds_vault(vault_dir);
  if (replacing && !replace_existing) {
    return std::unexpected(RestoreFailure{Stage::vault_exists, K::vault_exists});
  }
  if (should_stop(stop)) return other(K::locked);
  const fs::path parent = parent_of(vault_dir);
  if (auto made = make_private_dirs(parent); !made) return other(made.error());

  // The restore's own folder, and where the folder there now goes at the swap:
  // a vault to "replaced-<date>[-n]"; a folder without one (the instance lock
  // file, empty subfolders) to a scratch name removed afterwards.
  fs::path work;
  for (int i = 1; i <= 999 && work.empty(); ++i) {
    fs::path candidate = parent / (std::string(kRestoreFolderPrefix) + std::to_string(i));
    if (!present(candidate) && !present(candidate.string() + "-prior")) work = std::move(candidate);
  }
  if (work.empty()) return other(K::storage);
  std::optional<fs::path> aside;
  if (replacing) {
    const std::string base = "replaced-" + std::string(date_stamp);
    for (int i = 1; i <= 999 && !aside; ++i) {
      fs::path candidate = parent / (i == 1 ? base : base + "-" + std::to_string(i));
      if (!present(candidate)) aside = std::move(candidate);
    }
    if (!aside) return std::unexpected(RestoreFailure{Stage::set_aside, K::storage});
  } else if (present(vault_dir)) {
    aside = work.string() + "-prior";
  }

  // Nothing of the vault folder has moved yet: any failure until the swap
  // removes the restore's folder and leaves the rest as it was.
  auto abandon = [&](VaultError e) {
    std::error_code ec;
    fs::remove_all(work, ec);
    (void)detail::io_sync_dir(parent);
    return other(e);
  };
  if (int e = detail::io_make_dirs(work)) {
    return abandon(VaultError::storage({e, std::generic_category()}));
  }
  FolderLock running;
  if (!running.take(work)) return abandon(K::storage);
  const std::string marker = aside ? aside->filename().string() : std::string();
  if (auto ok = atomic_replace(work / kRestoreMarker, marker); !ok) return abandon(ok.error());
  if (auto ok = write_objects(src, work, stop); !ok) return abandon(ok.error());
  if (should_stop(stop)) return abandon(K::locked);

  // The swap. Each rename is made durable before the next, so a crash leaves
  // either the old vault in place, or it set aside with the complete restore
  // beside it (start-up puts it back), or the restored vault in place.
  if (aside) {
    if (detail::io_rename(vault_dir, *aside) != 0) {
      const VaultError e = VaultError::storage({errno, std::generic_category()});
      std::error_code ec;
      fs::remove_all(work, ec);
      return std::unexpected(RestoreFailure{replacing ? Stage::set_aside : Stage::other, e});
    }
  }
  auto put_back = [&](VaultError e) -> std::unexpected<RestoreFailure> {
    // Only once the previous folder is back is the restore's folder removed;
    // otherwise its marker is what lets start-up put it back.
    if (aside && detail::io_rename(*aside, vault_dir) != 0) return other(e);
    return abandon(e);
  };
  if (aside) {
    if (int e = detail::io_sync_dir(parent))
      return put_back(VaultError::storage({e, std::generic_category()}));
  }
  if (detail::io_rename(work, vault_dir) != 0) {
    return put_back(VaultError::storage({errno, std::generic_category()}));
  }
  // The restored vault is in place: from here nothing is undone, and a step
  // that fails leaves only the marker (or a scratch folder) for start-up.
  (void)detail::io_sync_dir(parent);
  if (durable_remove(vault_dir / kRestoreMarker)) {
    if (aside && !replacing) {
      std::error_code ec;
      fs::remove_all(*aside, ec);
    }
  }
  return Restored{src.checked.info, src.file.header(),
                  replacing ? aside : std::optional<fs::path>()};
}

std::expected<Restored, RestoreFailure> restore_backup(
    const fs::path& backup, std::span<const std::uint8_t> passphrase, const fs::path& vault_dir,
    bool replace_existing, std::string_view date_stamp, const StopCheck& stop) {
  auto source = open_restore(backup, passphrase, vault_dir, replace_existing);
  if (!source) return std::unexpected(source.error());
  return restore_checked(*source, vault_dir, replace_existing, date_stamp, stop);
}

std::expected<RestoreRepair, VaultError> repair_interrupted_restore(const fs::path& vault_dir) {
  const fs::path parent = parent_of(vault_dir);
  RestoreRepair found = RestoreRepair::none;
  auto sync_parent = [&]() -> std::expected<void, VaultError> {
    if (int e = detail::io_sync_dir(parent)) return storage(e);
    return {};
  };
  // Removes a scratch folder, and a folder only the marker kept from being a vault.
  auto remove_folder = [](const fs::path& dir) -> std::expected<void, VaultError> {
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) return std::unexpected(VaultError::storage(ec));
    return {};
  };

  // The swap finished: only the marker (and a scratch folder) are left.
  if (present(vault_dir / kRestoreMarker) && has_header(vault_dir) &&
      !restore_running_in(vault_dir)) {
    if (auto name = marker_aside(vault_dir, vault_dir); name && is_restore_folder(*name)) {
      if (auto ok = remove_folder(parent / *name); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = durable_remove(vault_dir / kRestoreMarker); !ok) {
      return std::unexpected(ok.error());
    }
    found = RestoreRepair::finished;
  }

  std::vector<fs::path> marked, unmarked;
  {
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) return found;
      return std::unexpected(VaultError::storage(ec));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!is_restore_folder(name)) continue;
      if (fs::symlink_status(it->path(), ec).type() != fs::file_type::directory) continue;
      if (restore_running_in(it->path())) continue;
      (present(it->path() / kRestoreMarker) ? marked : unmarked).push_back(it->path());
    }
    if (ec) return std::unexpected(VaultError::storage(ec));
  }
  for (const fs::path& work : marked) {
    if (!has_header(vault_dir)) {
      // Whatever stands at the vault's name holds no vault; it goes so that
      // the folder that does can take the name.
      auto clear_slot = [&]() -> std::expected<void, VaultError> {
        if (!present(vault_dir)) return {};
        if (holds_vault(vault_dir)) return fail(K::vault_exists);
        return remove_folder(vault_dir);
      };
      const auto name = marker_aside(work, vault_dir);
      if (name && !name->empty() && has_header(parent / *name)) {
        if (auto ok = clear_slot(); !ok) return std::unexpected(ok.error());
        if (detail::io_rename(parent / *name, vault_dir) != 0) return storage(errno);
        if (auto ok = sync_parent(); !ok) return std::unexpected(ok.error());
        found = RestoreRepair::kept;
      } else if (name && !name->empty() && present(parent / *name)) {
        // The scratch folder of a restore into a folder without a vault.
        if (auto ok = clear_slot(); !ok) return std::unexpected(ok.error());
        if (detail::io_rename(parent / *name, vault_dir) != 0) return storage(errno);
        if (auto ok = sync_parent(); !ok) return std::unexpected(ok.error());
        found = RestoreRepair::kept;
      } else if (has_header(work)) {
        // Nothing to put back, and the restore is whole: it takes the name.
        if (auto ok = clear_slot(); !ok) return std::unexpected(ok.error());
        if (detail::io_rename(work, vault_dir) != 0) return storage(errno);
        if (auto ok = sync_parent(); !ok) return std::unexpected(ok.error());
        if (auto ok = durable_remove(vault_dir / kRestoreMarker); !ok) {
          return std::unexpected(ok.error());
        }
        found = RestoreRepair::finished;
        continue;
      }
    }
    if (auto ok = remove_folder(work); !ok) return std::unexpected(ok.error());
    if (found == RestoreRepair::none) found = RestoreRepair::kept;
  }
  for (const fs::path& dir : unmarked) {
    // A scratch folder still named by a marker was handled above.
    if (!present(dir)) continue;
    if (auto ok = remove_folder(dir); !ok) return std::unexpected(ok.error());
  }
  if (!marked.empty() || !unmarked.empty()) {
    if (auto ok = sync_parent(); !ok) return std::unexpected(ok.error());
  }
  return found;
}

std::expected<void, VaultError> remove_set_aside(const fs::path& vault_dir, const fs::path& aside) {
  const std::string name = aside.filename().string();
  // Only a folder a restore made: a sibling of the vault folder under the name
  // restore_checked gives, itself a folder (never a link) that holds a vault.
  std::error_code ec;
  if (aside.parent_path() != parent_of(vault_dir) || !name.starts_with("replaced-") ||
      name == vault_dir.filename().string() ||
      fs::symlink_status(aside, ec).type() != fs::file_type::directory || !holds_vault(aside)) {
    return std::unexpected(K::not_found);
  }
  fs::remove_all(aside, ec);
  if (ec) return std::unexpected(VaultError::storage(ec));
  if (int e = detail::io_sync_dir(parent_of(vault_dir))) {
    return std::unexpected(VaultError::storage({e, std::generic_category()}));
  }
  return {};
}

}  // namespace wf::vault

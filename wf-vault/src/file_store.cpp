// Stored files: blob, key record and index entry, written in that order so the
// index never lists a file whose content or key is missing. A failure removes
// what this call wrote unless a saved index may already name it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "fsio_internal.hpp"
#include "pipe.hpp"
#include "wf/crypto/rng.hpp"
#include "wf/crypto/text.hpp"
#include "wf/json.hpp"
#include "wf/json/members.hpp"
#include "wf/vault/codecs.hpp"
#include "wf/vault/file_classify.hpp"
#include "wf/vault/files.hpp"
#include "wf/vault/fsio.hpp"
#include "wf/vault/layout.hpp"
#include "wf/vault/sealed.hpp"

namespace wf::vault {

namespace fs = std::filesystem;

namespace {

using K = VaultError::Kind;

std::unexpected<VaultError> fail(K k) {
  return std::unexpected(VaultError(k));
}

std::unexpected<VaultError> storage(int err) {
  return std::unexpected(VaultError::storage(std::error_code(err, std::generic_category())));
}

const crypto::Key& filewrap_key(const Session& s) {
  return s.keys.filewrap();
}

const crypto::Key& index_key(const Session& s) {
  return s.keys.index();
}

fs::path blobs_dir(const fs::path& dir) {
  return dir / layout::kBlobsDir;
}

// A blob being written, and the previous blob kept while a replacement is committed.
const std::string kTempSuffix = ".tmp";
const std::string kOldBlobSuffix = "." + std::string(layout::kBlobExt) + ".old";

fs::path temp_blob_path(const fs::path& dir, const Id& id) {
  return blob_path(dir, id) += kTempSuffix;
}
fs::path old_blob_path(const fs::path& dir, const Id& id) {
  return blobs_dir(dir) / (id.hex() + kOldBlobSuffix);
}

bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

using detail::Fd;

// Refuses a source larger than a file may be before any of it is read.
std::expected<void, VaultError> check_source_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return storage(errno);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return fail(K::too_large);
  return {};
}

std::expected<OwnedFd, VaultError> open_source(const fs::path& source) {
  auto fd = open_regular_file(source);
  if (!fd) return std::unexpected(VaultError::storage(fd.error()));
  return std::move(*fd);
}

std::optional<crypto::Key> key_from_hex(std::string_view hex) {
  crypto::Key key;
  if (!crypto::from_hex_into(key.span(), hex)) return std::nullopt;
  return key;
}

// The blob the key opens: blobs/<id>.wfb, or the previous blob when a replace
// was interrupted between swapping the blob and saving its key record.
fs::path current_blob(const fs::path& dir, const Id& id, const crypto::Key& key) {
  const fs::path primary = blob_path(dir, id), old = old_blob_path(dir, id);
  if (!present(old) || blob_opens_with(key, primary)) return primary;
  return blob_opens_with(key, old) ? old : primary;
}

// Finishes an interrupted replace: whichever blob the key record opens becomes
// blobs/<id>.wfb and the other goes.
std::expected<void, VaultError> settle(const fs::path& dir, const Id& id, const crypto::Key& key) {
  const fs::path primary = blob_path(dir, id), old = old_blob_path(dir, id);
  if (!present(old)) return {};
  if (blob_opens_with(key, primary)) return durable_remove(old);
  if (blob_opens_with(key, old)) {
    if (int e = detail::io_rename(old, primary)) return storage(e);
    if (int e = detail::io_sync_dir(blobs_dir(dir))) return storage(e);
  }
  return {};
}

// Writes the source's blob to `temp` and reads it back; the temporary file is
// removed on failure, a stop included.
std::expected<BlobDigest, VaultError> write_verified(const fs::path& dir, const fs::path& temp,
                                                     const crypto::Key& key, int source_fd,
                                                     const BlobProgress& progress,
                                                     const StopCheck& stop) {
  if (int e = detail::io_make_dirs(blobs_dir(dir))) return storage(e);
  auto written = write_verified_blob(key, source_fd, temp, progress, stop);
  if (!written) ::unlink(temp.c_str());
  return written;
}

// The blob that `key` opens, opened for reading. Gone while the file is
// listed: the file is damaged, like a blob that does not authenticate.
std::expected<OwnedFd, VaultError> open_current_blob(const fs::path& dir, const Id& id,
                                                     const crypto::Key& key) {
  const fs::path path = current_blob(dir, id, key);
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return fail(K::corrupted);
    return storage(errno);
  }
  return fd;
}

// A temporary name beside `dest` that nothing holds yet, created new: never
// through a link, never over a file someone left there.
std::expected<std::pair<fs::path, OwnedFd>, VaultError> create_export_temp(const fs::path& dest) {
  const std::string base = dest.filename().native();
  for (unsigned attempt = 0; attempt < 64; ++attempt) {
    std::string name = base + ".wfexport";
    if (attempt > 0) {
      std::array<std::uint8_t, 4> tag{};
      if (!crypto::random_bytes(tag)) return fail(K::crypto);
      name += "-" + crypto::to_hex(tag);
    }
    fs::path temp = dest;
    temp.replace_filename(name + ".tmp");
    OwnedFd fd(detail::io_open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() >= 0) return std::pair{std::move(temp), std::move(fd)};
    if (errno != EEXIST && errno != ELOOP) return storage(errno);
  }
  return storage(EEXIST);
}

// After a failed index save: the blob and key record go unless the index on
// disk names the file (the save failed after its rename).
void discard_if_unlisted(const Vault& v, const Id& id) {
  auto on_disk = load_index(v.dir, index_key(*v.session));
  if (!on_disk) return;
  const auto& files = on_disk->files;
  if (std::any_of(files.begin(), files.end(), [&](const FileEntry& f) { return f.id == id; })) {
    return;
  }
  (void)durable_remove(key_record_path(v.dir, id));
  (void)durable_remove(blob_path(v.dir, id));
}

}  // namespace

namespace {

json::Decoded read_key(json::Value& v, crypto::Key& out) {
  auto key = v.is_string() ? key_from_hex(v.as_string()) : std::nullopt;
  if (!key) return std::unexpected("invalid key");
  out = std::move(*key);
  return {};
}

bool write_key(json::Out& o, const crypto::Key& key) {
  char buf[2 * crypto::kKeyBytes];
  crypto::hex_into(buf, key.span());
  const bool ok = o.string(std::string_view(buf, sizeof buf));
  crypto::wipe(buf, sizeof buf);
  return ok;
}

}  // namespace

// Every member required, unknown ones ignored.
constexpr auto fields_of(json::Tag<FileKeyRecord>) {
  using R = FileKeyRecord;
  return json::record<R>(
      "FileKeyRecord", json::Order::document, json::field<&R::file_id>("file_id"),
      json::field<&R::fck, read_key, write_key>("fck"), json::field<&R::name>("name"),
      json::field<&R::mime>("mime"), json::field<&R::size>("size"),
      json::field<&R::sha256>("sha256"), json::field<&R::chunk_shift>("chunk_shift"),
      json::field<&R::created_at>("created_at"), json::field<&R::updated_at>("updated_at"));
}

crypto::SecretBytes serialize_key_record(const FileKeyRecord& r) {
  crypto::SecretBytes out;
  json::encode_compact(out, r);
  return out;
}

std::expected<FileKeyRecord, VaultError> parse_key_record(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(K::corrupted);
  auto r = json::decode<FileKeyRecord>(*parsed);
  if (!r) return fail(K::corrupted);
  return std::move(*r);
}

fs::path blob_path(const fs::path& vault_dir, const Id& id) {
  return layout::object_path(vault_dir, layout::kBlobsDir, id.hex(), layout::kBlobExt);
}

fs::path key_record_path(const fs::path& vault_dir, const Id& id) {
  return layout::object_path(vault_dir, layout::kBlobKeysDir, id.hex(), layout::kKeyRecordExt);
}

std::expected<FileKeyRecord, VaultError> load_key_record(const Vault& v, const Id& id) {
  if (!v.session) return fail(K::locked);
  auto bytes = read_whole_file(key_record_path(v.dir, id));
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return fail(K::not_found);
    return std::unexpected(VaultError::storage(bytes.error()));
  }
  auto plain = open_sealed(SealedKind::key_record, filewrap_key(*v.session), *bytes);
  if (!plain) return std::unexpected(plain.error());
  auto record = parse_key_record(
      std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  // A key record copied over another file's would hand out the wrong content.
  if (record && !(record->file_id == id)) return fail(K::corrupted);
  return record;
}

std::expected<void, VaultError> save_key_record(const Vault& v, const FileKeyRecord& r) {
  if (!v.session) return fail(K::locked);
  return save_key_record(v.dir, filewrap_key(*v.session), r);
}

std::expected<void, VaultError> save_key_record(const fs::path& vault_dir,
                                                const crypto::Key& filewrap,
                                                const FileKeyRecord& r) {
  const crypto::SecretBytes text = serialize_key_record(r);
  auto sealed = seal(SealedKind::key_record, filewrap, text);
  if (!sealed) return std::unexpected(sealed.error());
  return atomic_replace(key_record_path(vault_dir, r.file_id), *sealed);
}

std::expected<StagedFile, VaultError> stage_new_file(const fs::path& dir,
                                                     const crypto::Key& filewrap, int source_fd,
                                                     std::string_view name, const NowFn& now,
                                                     const BlobProgress& progress,
                                                     const StopCheck& stop) {
  if (auto size = check_source_size(source_fd); !size) return std::unexpected(size.error());
  auto id = new_id();
  if (!id) return fail(K::crypto);
  auto fck = crypto::random_key();
  if (!fck) return fail(K::crypto);

  Sensitivity sensitivity = Sensitivity::none_detected;
  {
    crypto::SecretBytes sample(kClassifySampleBytes);
    // From offset 0, leaving the position where the blob writer starts.
    auto n = detail::read_fill(source_fd, sample, 0);
    if (!n) return storage(n.error());
    sample.resize(*n);
    sensitivity = classify(name, sample);
  }

  const fs::path temp = temp_blob_path(dir, *id), blob = blob_path(dir, *id);
  auto written = write_verified(dir, temp, *fck, source_fd, progress, stop);
  if (!written) return std::unexpected(written.error());
  if (int e = detail::io_rename(temp, blob)) {
    ::unlink(temp.c_str());
    return storage(e);
  }
  if (int e = detail::io_sync_dir(blobs_dir(dir))) {
    (void)durable_remove(blob);
    return storage(e);
  }

  const std::int64_t t = now();
  FileKeyRecord record;
  record.file_id = *id;
  record.fck = std::move(*fck);
  record.name = std::string(name);
  record.mime = type_for_name(name);
  record.size = written->size;
  record.sha256 = written->sha256;
  record.chunk_shift = kBlobShift;
  record.created_at = record.updated_at = t;
  if (auto saved = save_key_record(dir, filewrap, record); !saved) {
    // No index names the file yet, so neither piece is needed.
    discard_staged_file(dir, *id);
    return std::unexpected(saved.error());
  }

  StagedFile staged;
  staged.entry.id = *id;
  staged.entry.name = record.name;
  staged.entry.mime = record.mime;
  staged.entry.size = record.size;
  staged.entry.created_at = staged.entry.updated_at = t;
  staged.entry.sensitivity = std::string(to_text(sensitivity));
  return staged;
}

std::expected<Id, VaultError> commit_new_file(Vault& v, StagedFile staged,
                                              std::optional<Id> attach_to, std::int64_t now) {
  const Id id = staged.entry.id;
  if (!v.session) {
    discard_staged_file(v.dir, id);
    return fail(K::locked);
  }
  staged.entry.attached_to = attach_to;
  if (auto put = put_file_entry(v, std::move(staged.entry), now); !put) {
    discard_if_unlisted(v, id);
    return std::unexpected(put.error());
  }
  if (attach_to) {
    if (auto attached = attach_file(v, *attach_to, id, now); !attached) {
      return std::unexpected(attached.error());
    }
  }
  return id;
}

void discard_staged_file(const fs::path& dir, const Id& id) {
  (void)durable_remove(key_record_path(dir, id));
  (void)durable_remove(blob_path(dir, id));
}

std::expected<Id, VaultError> store_new_file(Vault& v, const fs::path& source,
                                             std::string_view name, std::optional<Id> attach_to,
                                             const NowFn& now, const BlobProgress& progress) {
  auto src = open_source(source);
  if (!src) return std::unexpected(src.error());
  if (!v.session) return fail(K::locked);
  auto staged = stage_new_file(v.dir, filewrap_key(*v.session), src->get(), name, now, progress);
  if (!staged) return std::unexpected(staged.error());
  const std::int64_t t = staged->entry.created_at;
  return commit_new_file(v, std::move(*staged), attach_to, t);
}

std::expected<FileHead, VaultError> read_head(const Vault& v, const Id& id) {
  auto record = load_key_record(v, id);
  if (!record) return std::unexpected(record.error());
  FileHead head{std::move(*record), {}};
  head.bytes.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(head.record.size, kFileHeadBytes)));
  auto blob = open_current_blob(v.dir, id, head.record.fck);
  if (!blob) return std::unexpected(blob.error());
  auto read =
      read_blob(head.record.fck, blob->get(),
                [&](std::span<const std::uint8_t> plain) -> std::expected<bool, VaultError> {
                  const std::size_t room = kFileHeadBytes - head.bytes.size();
                  const std::size_t take = std::min(room, plain.size());
                  head.bytes.insert(head.bytes.end(), plain.begin(), plain.begin() + take);
                  return head.bytes.size() < kFileHeadBytes;
                });
  if (!read) return std::unexpected(read.error());
  return head;
}

std::expected<ExportSource, VaultError> open_export_source(const Vault& v, const Id& id) {
  auto record = load_key_record(v, id);
  if (!record) return std::unexpected(record.error());
  auto blob = open_current_blob(v.dir, id, record->fck);
  if (!blob) return std::unexpected(blob.error());
  return ExportSource{std::move(*record), std::move(*blob)};
}

std::expected<std::uint64_t, VaultError> write_export(ExportSource& source, const fs::path& dest,
                                                      const StopCheck& stop) {
  // Only the user may read the copy: it is the file in the clear.
  auto created = create_export_temp(dest);
  if (!created) return std::unexpected(created.error());
  const fs::path temp = std::move(created->first);
  OwnedFd out = std::move(created->second);
  // Chunks are opened here and written on a second thread, which also starts
  // each stretch's write-back to the disk, so the one sync at the end has
  // little left. The ring is declared first: it outlives the writer.
  constexpr std::size_t kRing = 8;
  std::vector<crypto::SecretBytes> ring(kRing);
  std::array<std::uint64_t, kRing> tickets{};
  detail::Writeback writeback(out.get());
  detail::SpanPipe writer([&](std::span<const std::uint8_t> plain) {
    if (int e = detail::io_write_all(out.get(), plain)) return e;
    writeback.wrote(plain.size());
    return 0;
  });
  std::uint64_t chunk = 0;
  auto written =
      read_blob(source.record.fck, source.blob.get(), ring,
                [&](std::span<const std::uint8_t> plain) -> std::expected<bool, VaultError> {
                  if (should_stop(stop)) return fail(K::locked);
                  if (int e = writer.error()) return storage(e);
                  tickets[chunk % kRing] = writer.push(plain);
                  ++chunk;
                  writer.wait(tickets[chunk % kRing]);  // the slot the next chunk is opened in
                  return true;
                });
  if (int e = writer.drain(); e != 0 && written) written = storage(e);
  if (written && should_stop(stop)) written = fail(K::locked);
  int err = 0;
  if (written) err = detail::io_sync(out.get());
  if (written && err == 0) err = detail::io_close(out.release());
  if (written && err == 0) err = detail::io_rename(temp, dest);
  if (!written || err != 0) {
    ::unlink(temp.c_str());
    if (!written) return std::unexpected(written.error());
    return storage(err);
  }
  const fs::path parent = dest.parent_path().empty() ? fs::path(".") : dest.parent_path();
  if (int e = detail::io_sync_dir(parent)) return storage(e);
  return *written;
}

std::expected<std::uint64_t, VaultError> export_file(const Vault& v, const Id& id,
                                                     const fs::path& dest) {
  auto source = open_export_source(v, id);
  if (!source) return std::unexpected(source.error());
  return write_export(*source, dest);
}

std::expected<StagedContent, VaultError> stage_content(const fs::path& dir, const Id& id,
                                                       int source_fd, const BlobProgress& progress,
                                                       const StopCheck& stop) {
  if (auto size = check_source_size(source_fd); !size) return std::unexpected(size.error());
  auto fck = crypto::random_key();
  if (!fck) return fail(K::crypto);
  std::array<std::uint8_t, 8> tag{};
  if (!crypto::random_bytes(tag)) return fail(K::crypto);
  StagedContent staged{
      id,
      std::move(*fck),
      {},
      blob_path(dir, id).replace_extension(crypto::to_hex(tag) + "." +
                                           std::string(layout::kBlobExt)) += kTempSuffix};
  auto written = write_verified(dir, staged.temp, staged.fck, source_fd, progress, stop);
  if (!written) return std::unexpected(written.error());
  staged.digest = std::move(*written);
  return staged;
}

void discard_staged_content(const StagedContent& staged) {
  ::unlink(staged.temp.c_str());
}

std::expected<void, VaultError> commit_content(Vault& v, StagedContent& staged, std::int64_t t) {
  const Id& id = staged.id;
  const fs::path& temp = staged.temp;
  auto give_up = [&](VaultError e) {
    discard_staged_content(staged);
    return std::unexpected(std::move(e));
  };
  // The file as it stands now: a delete or rename may have come meanwhile.
  auto previous = load_key_record(v, id);
  if (!previous) return give_up(previous.error());
  const FileEntry* found = v.session->index.find_file(id);
  if (found == nullptr) return give_up(VaultError(K::not_found));
  FileEntry entry = *found;
  if (auto settled = settle(v.dir, id, previous->fck); !settled) return give_up(settled.error());

  // The previous blob moves aside rather than being overwritten: until the new
  // key record is durable it is the only content the saved key record opens.
  const fs::path blob = blob_path(v.dir, id), old = old_blob_path(v.dir, id);
  const bool had_blob = present(blob);
  auto restore_blob = [&] {
    if (had_blob && detail::io_rename(old, blob) == 0) (void)detail::io_sync_dir(blobs_dir(v.dir));
  };
  if (had_blob) {
    if (int e = detail::io_rename(blob, old))
      return give_up(VaultError::storage(std::error_code(e, std::generic_category())));
  }
  if (int e = detail::io_rename(temp, blob)) {
    restore_blob();
    return give_up(VaultError::storage(std::error_code(e, std::generic_category())));
  }
  if (int e = detail::io_sync_dir(blobs_dir(v.dir))) {
    restore_blob();
    return storage(e);
  }

  FileKeyRecord record = *previous;
  record.fck = staged.fck;
  record.size = staged.digest.size;
  record.sha256 = staged.digest.sha256;
  record.updated_at = t;
  // A failed save may still have put the new key record in place (its rename
  // happened, the directory sync failed): the previous one is written back
  // before the previous blob returns, or else the new pair stays whole.
  auto restore = [&] {
    if (save_key_record(v, *previous)) restore_blob();
  };
  if (auto saved = save_key_record(v, record); !saved) {
    restore();
    return saved;
  }
  entry.size = record.size;
  entry.updated_at = t;
  if (auto put = put_file_entry(v, std::move(entry), t); !put) {
    // The user is told the replace failed, so the previous content comes back.
    restore();
    return put;
  }
  if (had_blob) (void)durable_remove(old);  // a leftover is settled next time
  return {};
}

std::expected<void, VaultError> replace_content(Vault& v, const Id& id, const fs::path& source,
                                                const NowFn& now, const BlobProgress& progress) {
  auto previous = load_key_record(v, id);
  if (!previous) return std::unexpected(previous.error());
  if (v.session->index.find_file(id) == nullptr) return fail(K::not_found);
  auto src = open_source(source);
  if (!src) return std::unexpected(src.error());
  auto staged = stage_content(v.dir, id, src->get(), progress);
  if (!staged) return std::unexpected(staged.error());
  return commit_content(v, *staged, now());
}

std::expected<void, VaultError> rename_file(Vault& v, const Id& id, std::string_view name,
                                            std::int64_t now) {
  auto previous = load_key_record(v, id);
  if (!previous) return std::unexpected(previous.error());
  const FileEntry* found = v.session->index.find_file(id);
  if (found == nullptr) return fail(K::not_found);
  FileEntry entry = *found;
  FileKeyRecord record = *previous;
  record.name = std::string(name);
  record.mime = type_for_name(name);
  record.updated_at = now;
  if (auto saved = save_key_record(v, record); !saved) return saved;
  entry.name = record.name;
  entry.mime = record.mime;
  entry.updated_at = now;
  if (auto put = put_file_entry(v, std::move(entry), now); !put) {
    (void)save_key_record(v, *previous);
    return put;
  }
  return {};
}

std::expected<void, VaultError> delete_file(Vault& v, const Id& id, std::int64_t now) {
  if (!v.session) return fail(K::locked);
  auto entry = take_file_entry(v, id, now);
  if (!entry) return std::unexpected(entry.error());
  // The key record goes first: a crash in between leaves a blob nothing
  // refers to, never a key record without its blob.
  for (const fs::path& p : {key_record_path(v.dir, id), blob_path(v.dir, id),
                            old_blob_path(v.dir, id), temp_blob_path(v.dir, id)}) {
    if (auto removed = durable_remove(p); !removed) return removed;
  }
  if (entry->attached_to) return detach_file(v, *entry->attached_to, id, now);
  return {};
}

void settle_interrupted_replaces(const Vault& v) {
  std::error_code ec;
  fs::directory_iterator it(blobs_dir(v.dir), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.ends_with(kOldBlobSuffix)) continue;
    auto id = parse_id(std::string_view(name).substr(0, name.size() - kOldBlobSuffix.size()));
    if (!id) continue;
    // Without its key record the file was deleted: the leftover is an orphan
    // like any other and is left for the orphan report.
    auto record = load_key_record(v, *id);
    if (!record) continue;
    (void)settle(v.dir, *id, record->fck);
  }
}

}  // namespace wf::vault

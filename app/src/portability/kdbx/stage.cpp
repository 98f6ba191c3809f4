/*
 * Turns a parsed KeePass database into items ready to import, while attachment bytes wait in a
 * nameless file encrypted under a random key. stage_file() creates the spool and hands it to
 * read_file() as the sink, then to_staged() walks the groups depth first and builds one item per
 * entry outside the recycle bin. Each binary must go through begin(), write() and end() in that
 * order, and the span recorded on the way is what size() and copy() rely on. Staged attachments
 * share ownership of the spool, so its file lasts as long as an item still needs it.
 */
#include "portability/kdbx/stage.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace wf::app::kdbx {
namespace {

using Kind = KdbxError::Kind;
constexpr std::size_t kChunk = 64 << 10;
constexpr std::size_t kAlign = 64;  // the keystream's block: every binary starts on one

KdbxError spool_failed() {
  return KdbxError{Kind::io, "The database's attachments could not be set aside for the import."};
}

// Times from the XML reader stay within years 1 to 9999, at most 253,402,300,799 seconds, so the
// product is far inside 64 bits.
std::int64_t ms(std::int64_t secs) {
  return secs * 1000;
}

crypto::SecretString get(const Entry& e, std::string_view key) {
  const Field* f = e.field(key);
  return f ? f->value : crypto::SecretString{};
}

// KeePassXC's older one-time code fields: "TOTP Seed" and "TOTP Settings"
// ("period;digits", digits "S" for Steam).
std::optional<crypto::SecretString> one_time_code(const Entry& e) {
  // A non-empty otp field wins over the older pair and is passed on unchanged.
  if (const Field* otp = e.field("otp"); otp && !otp->value.empty()) return otp->value;
  const Field* seed = e.field("TOTP Seed");
  if (seed == nullptr || seed->value.empty()) return std::nullopt;
  const Field* settings = e.field("TOTP Settings");
  if (settings == nullptr || settings->value.empty()) return seed->value;
  const std::string_view s = settings->value.view();
  const auto semi = s.find(';');
  // Without a semicolon find() gives npos and substr() takes the whole text, so "30" means period
  // 30 with six digits. "30;8" yields digits=8 and period=30, and "60;S" yields encoder=steam and
  // period=60.
  const std::string period(s.substr(0, semi));
  const std::string digits(semi == std::string_view::npos ? "6" : s.substr(semi + 1));
  std::string uri = "otpauth://totp/KeePass?secret=";
  for (char c : seed->value.view()) {
    if (c != ' ') uri.push_back(c);
  }
  if (digits == "S") {
    uri += "&encoder=steam";
  } else {
    uri += "&digits=" + digits;
  }
  uri += "&period=" + period;
  return crypto::SecretString(std::move(uri));
}

bool is_url_key(std::string_view key) {
  return key == "URL" || key.starts_with("KP2A_URL");
}

StagedItem stage_entry(const Entry& e, const std::vector<std::string>& folder,
                       const std::shared_ptr<AttachmentSpool>& spool) {
  StagedItem item;
  item.name = get(e, "Title");
  item.notes = get(e, "Notes");
  item.folder = folder;
  const crypto::SecretString user = get(e, "UserName"), pass = get(e, "Password"),
                             url = get(e, "URL");
  // A secure note only when nothing of a login is there; everything else stays a login.
  item.type =
      user.empty() && pass.empty() && url.empty() && !item.notes.empty() ? "secure_note" : "login";
  if (item.type == "login") {
    item.fields.push_back({"username", "User name", vault::FieldKind::text, user});
    item.fields.push_back({"password", "Password", vault::FieldKind::secret, pass});
  }
  if (!url.empty()) item.fields.push_back({"url", "Website", vault::FieldKind::url, url});
  for (const Field& f : e.fields) {
    const std::string_view k = f.key;
    // These keys are handled above or read by one_time_code() below; without the skip they would
    // show up a second time as custom fields.
    if (k == "Title" || k == "UserName" || k == "Password" || k == "URL" || k == "Notes" ||
        k == "otp" || k == "TOTP Seed" || k == "TOTP Settings") {
      continue;
    }
    // An empty KP2A_URL field is no website, so it falls through and is kept as a custom field
    // under its own name.
    if (is_url_key(k) && !f.value.empty()) {
      item.fields.push_back({"url", "Website", vault::FieldKind::url, f.value});
      continue;
    }
    item.fields.push_back(
        {"", f.key, f.protect ? vault::FieldKind::secret : vault::FieldKind::text, f.value});
  }
  item.totp = one_time_code(e);
  for (const auto& t : e.tags) item.tags.emplace_back(t);

  // Each earlier password, replaced when the next version of the entry was made.
  std::vector<const Entry*> versions;
  for (const Entry& h : e.history) versions.push_back(&h);
  std::stable_sort(versions.begin(), versions.end(),
                   [](const Entry* a, const Entry* b) { return a->modified < b->modified; });
  // The live entry goes last whatever its own time says, because it replaced the newest history
  // version. Passwords A at 100, A at 200 and B at 300 seconds leave one record, A replaced at
  // 300,000 ms, since the first pair shows no change.
  versions.push_back(&e);
  for (std::size_t i = 0; i + 1 < versions.size(); ++i) {
    const Field* p = versions[i]->field("Password");
    const Field* next = versions[i + 1]->field("Password");
    if (p == nullptr || p->value.empty()) continue;
    if (next != nullptr && next->value.view() == p->value.view()) continue;
    item.history.push_back({p->value, ms(versions[i + 1]->modified)});
  }

  for (const AttachmentRef& a : e.attachments) {
    // A reference to a binary the spool never received yields no attachment.
    const auto size = spool->size(a.binary);
    if (!size) continue;
    const std::uint32_t index = a.binary;
    // The callback captures the shared pointer by value, which keeps the spool's file open until
    // the last such callback is gone.
    item.attachments.push_back({a.name, *size, [spool, index](const AttachmentSink& sink) {
                                  return spool->copy(index, sink);
                                }});
  }
  // The XML reader stores zero for a time it cannot parse, so zero leaves the item's date unset.
  if (e.created != 0) item.created_at = ms(e.created);
  if (e.modified != 0) item.updated_at = ms(e.modified);
  if (e.expires) item.not_carried.emplace_back("expiry time");
  if (e.custom_icon || e.icon != 0) item.not_carried.emplace_back("icon");
  return item;
}

// Counts nested groups too, but not history versions, so the skipped total matches the entries a
// user would see in the bin.
std::size_t count_entries(const Group& g) {
  std::size_t n = g.entries.size();
  for (const Group& sub : g.groups) n += count_entries(sub);
  return n;
}

// The one path vector is pushed before each descent and popped after it, so every item copies
// exactly the names above it. The root's own name is not in the path, which leaves its direct
// entries with an empty folder.
void stage_group(const Group& g, std::vector<std::string>& path, const Document& doc,
                 const std::shared_ptr<AttachmentSpool>& spool, StagedImport& out) {
  for (const Entry& e : g.entries) out.items.push_back(stage_entry(e, path, spool));
  for (const Group& sub : g.groups) {
    if (doc.recycle_bin && sub.uuid == *doc.recycle_bin) {
      if (const std::size_t n = count_entries(sub)) out.skipped.add(kInRecycleBin, n);
      continue;
    }
    path.push_back(sub.name);
    stage_group(sub, path, doc, spool, out);
    path.pop_back();
  }
}

}  // namespace

Result<std::shared_ptr<AttachmentSpool>> AttachmentSpool::create() {
  std::shared_ptr<AttachmentSpool> s(new AttachmentSpool());
  std::error_code ec;
  const auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(spool_failed());
  // O_TMPFILE gives the file no directory entry, so closing the descriptor is enough to make it
  // disappear, even after a crash.
  s->fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (s->fd_ < 0) return std::unexpected(spool_failed());
  randombytes_buf(s->key_.data(), s->key_.size());
  randombytes_buf(s->nonce_.data(), s->nonce_.size());
  return s;
}

AttachmentSpool::~AttachmentSpool() {
  if (fd_ >= 0) ::close(fd_);
}

// The declared size is ignored; the span grows as bytes are written. An index may arrive out of
// order, and the gaps stay empty optionals that size() reports as none.
Result<void> AttachmentSpool::begin(std::uint32_t index, std::uint64_t) {
  if (index >= spans_.size()) {
    if (index > 1'000'000)
      return std::unexpected(KdbxError{Kind::too_large, "The database has too many attachments."});
    spans_.resize(index + 1);
  }
  // Rounds up to the next block: an end of 100 becomes 128, while 128 stays 128.
  end_ = (end_ + kAlign - 1) / kAlign * kAlign;
  spans_[index] = Span{end_, 0};
  current_ = index;
  return {};
}

Result<void> AttachmentSpool::write(std::span<const std::uint8_t> chunk) {
  Span& s = *spans_[current_];
  crypto::SecretBytes buf;
  for (std::size_t at = 0; at < chunk.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, chunk.size() - at);
    const std::uint64_t off = s.offset + s.size;
    if (off % kAlign != 0)
      return std::unexpected(spool_failed());  // chunks are whole keystream blocks
    buf.resize(n);
    // The block counter is the file offset divided by 64, so offset 128 uses counter 2. Binaries
    // written at separate offsets therefore share one key and nonce without sharing keystream, and
    // copy() can derive the same counter from the offset alone.
    crypto_stream_xchacha20_xor_ic(buf.data(), chunk.data() + at, n, nonce_.data(), off / kAlign,
                                   key_.data());
    if (::pwrite(fd_, buf.data(), n, static_cast<off_t>(off)) != static_cast<ssize_t>(n)) {
      return std::unexpected(spool_failed());
    }
    s.size += n;
  }
  return {};
}

// Only here does the shared end move past the binary, so the next begin() must come after this
// call.
Result<void> AttachmentSpool::end() {
  end_ = spans_[current_]->offset + spans_[current_]->size;
  return {};
}

std::optional<std::uint64_t> AttachmentSpool::size(std::uint32_t index) const {
  if (index >= spans_.size() || !spans_[index]) return std::nullopt;
  return spans_[index]->size;
}

std::expected<void, std::string> AttachmentSpool::copy(std::uint32_t index,
                                                       const AttachmentSink& sink) const {
  if (index >= spans_.size() || !spans_[index]) return std::unexpected("the attachment is missing");
  const Span s = *spans_[index];
  crypto::SecretBytes buf(kChunk);
  for (std::uint64_t done = 0; done < s.size;) {
    // Steps are 64 KiB from an aligned start, which keeps every offset a whole number of blocks;
    // only the last piece can be shorter.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, s.size - done));
    const std::uint64_t off = s.offset + done;
    if (::pread(fd_, buf.data(), n, static_cast<off_t>(off)) != static_cast<ssize_t>(n)) {
      return std::unexpected("the attachment could not be read back");
    }
    crypto_stream_xchacha20_xor_ic(buf.data(), buf.data(), n, nonce_.data(), off / kAlign,
                                   key_.data());
    // A sink that refuses a piece ends the copy at once, and its error is returned as it is.
    if (auto r = sink(std::span<const std::uint8_t>(buf.data(), n)); !r) return r;
    done += n;
  }
  return {};
}

StagedImport to_staged(const Document& doc, const std::shared_ptr<AttachmentSpool>& spool) {
  StagedImport out;
  out.format = doc.major == 3 ? "KeePass KDBX 3.1" : "KeePass KDBX 4";
  std::vector<std::string> path;
  stage_group(doc.root, path, doc, spool, out);
  if (doc.empty_entries != 0)
    out.skipped.add("empty: no value, tag or attachment", doc.empty_entries);
  return out;
}

Result<StagedImport> stage_file(const std::filesystem::path& path, const Credentials& credentials,
                                const Limits& limits) {
  auto spool = AttachmentSpool::create();
  if (!spool) return std::unexpected(spool.error());
  auto doc = read_file(path, credentials, **spool, limits);
  if (!doc) return std::unexpected(doc.error());
  // The local spool pointer goes away here; with no attachments staged, the temporary file goes
  // with it.
  return to_staged(*doc, *spool);
}

CommandError command_error(const KdbxError& e) {
  switch (e.kind) {
    case Kind::not_kdbx:
    case Kind::bad_xml:
      return CommandError::record("bad_import", e.message);
    case Kind::unsupported:
      return CommandError::record("unsupported_import", e.message);
    case Kind::too_costly:
      return CommandError::record("import_too_costly", e.message);
    case Kind::wrong_key:
      return CommandError::record("wrong_key", e.message);
    case Kind::bad_key_file:
      return CommandError::record("bad_key_file", e.message);
    case Kind::damaged:
      return CommandError::record("damaged_import", e.message);
    case Kind::too_large:
      return CommandError::record(vault::VaultError::Kind::too_large, e.message);
    // Leaves the switch for the storage error below, which also covers a kind with no case of its
    // own.
    case Kind::io:
      break;
  }
  return CommandError::record("storage_error", e.message);
}

}  // namespace wf::app::kdbx

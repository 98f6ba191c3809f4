#include "wf/vault/index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "wf/json.hpp"
#include "wf/vault/fsio.hpp"
#include "wf/vault/sealed.hpp"

namespace wf::vault {

namespace {

using K = VaultError::Kind;

constexpr const char* kIndexFile = "index.wfi";

// ---- Writing ----

// rapidjson output stream straight into a wiping buffer, so the index text
// never sits in an ordinary allocation.
struct SecretStream {
  using Ch = char;
  crypto::SecretBytes* out;
  void Put(char c) { out->push_back(static_cast<std::uint8_t>(c)); }
  void Flush() {}
};

// Invalid UTF-8 would make the saved index unreadable on the next unlock, so
// the writer refuses it instead of producing such a file.
using Writer = rapidjson::Writer<SecretStream, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                 rapidjson::CrtAllocator, rapidjson::kWriteValidateEncodingFlag>;

class Emitter {
 public:
  explicit Emitter(crypto::SecretBytes& out) : stream_{&out}, w_(stream_) {}
  bool ok() const noexcept { return ok_; }

  void key(std::string_view k) { ok_ = ok_ && w_.Key(k.data(), size(k)); }
  void str(std::string_view s) { ok_ = ok_ && w_.String(s.data(), size(s)); }
  void i64(std::int64_t n) { ok_ = ok_ && w_.Int64(n); }
  void u64(std::uint64_t n) { ok_ = ok_ && w_.Uint64(n); }
  void boolean(bool b) { ok_ = ok_ && w_.Bool(b); }
  void null() { ok_ = ok_ && w_.Null(); }
  void begin_object() { ok_ = ok_ && w_.StartObject(); }
  void end_object() { ok_ = ok_ && w_.EndObject(); }
  void begin_array() { ok_ = ok_ && w_.StartArray(); }
  void end_array() { ok_ = ok_ && w_.EndArray(); }

  void id(const Id& v) {
    char buf[32];
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < v.bytes.size(); ++i) {
      buf[2 * i] = kHex[v.bytes[i] >> 4];
      buf[2 * i + 1] = kHex[v.bytes[i] & 0x0f];
    }
    str(std::string_view(buf, sizeof buf));
  }
  void opt_id(const std::optional<Id>& v) { v ? id(*v) : null(); }
  void opt_str(const std::optional<std::string>& v) { v ? str(*v) : null(); }
  void opt_i64(const std::optional<std::int64_t>& v) { v ? i64(*v) : null(); }
  void strings(const std::vector<std::string>& v) {
    begin_array();
    for (const auto& s : v) str(s);
    end_array();
  }

 private:
  static rapidjson::SizeType size(std::string_view s) {
    return static_cast<rapidjson::SizeType>(s.size());
  }
  SecretStream stream_;
  Writer w_;
  bool ok_ = true;
};

void emit_entry(Emitter& e, const IndexEntry& x) {
  e.begin_object();
  e.key("id"), e.id(x.id);
  e.key("item_type"), e.str(x.item_type);
  e.key("name"), e.str(x.name);
  e.key("folder"), e.opt_id(x.folder);
  e.key("tags"), e.strings(x.tags);
  e.key("favorite"), e.boolean(x.favorite);
  e.key("created_at"), e.i64(x.created_at);
  e.key("updated_at"), e.i64(x.updated_at);
  e.key("last_used_at"), e.opt_i64(x.last_used_at);
  e.key("url_host"), e.opt_str(x.url_host);
  e.key("has_totp"), e.boolean(x.has_totp);
  e.key("attachment_count"), e.u64(x.attachment_count);
  e.key("password_updated_at"), e.opt_i64(x.password_updated_at);
  e.key("strength_bits");
  x.strength_bits ? e.u64(*x.strength_bits) : e.null();
  e.key("reuse_tag"), e.opt_str(x.reuse_tag);
  e.end_object();
}

void emit_folder(Emitter& e, const Folder& f) {
  e.begin_object();
  e.key("id"), e.id(f.id);
  e.key("name"), e.str(f.name);
  e.key("parent"), e.opt_id(f.parent);
  e.end_object();
}

void emit_file(Emitter& e, const FileEntry& f) {
  e.begin_object();
  e.key("id"), e.id(f.id);
  e.key("name"), e.str(f.name);
  e.key("mime"), e.str(f.mime);
  e.key("size"), e.u64(f.size);
  e.key("folder"), e.opt_id(f.folder);
  e.key("tags"), e.strings(f.tags);
  e.key("favorite"), e.boolean(f.favorite);
  e.key("created_at"), e.i64(f.created_at);
  e.key("updated_at"), e.i64(f.updated_at);
  e.key("attached_to"), e.opt_id(f.attached_to);
  e.key("sensitivity"), e.str(f.sensitivity);
  e.end_object();
}

std::expected<crypto::SecretBytes, VaultError> serialize_checked(const VaultIndex& index) {
  crypto::SecretBytes out;
  // Roughly the size of a typical entry, so large indexes rarely reallocate.
  out.reserve(256 + 320 * index.entries.size() + 96 * index.folders.size() +
              320 * index.files.size());
  {
    Emitter e(out);
    e.begin_object();
    e.key("version"), e.u64(index.version);
    e.key("updated_at"), e.i64(index.updated_at);
    e.key("entries"), e.begin_array();
    for (const auto& x : index.entries) emit_entry(e, x);
    e.end_array();
    e.key("folders"), e.begin_array();
    for (const auto& f : index.folders) emit_folder(e, f);
    e.end_array();
    e.key("files"), e.begin_array();
    for (const auto& f : index.files) emit_file(e, f);
    e.end_array();
    e.end_object();
    if (!e.ok()) return std::unexpected(VaultError(K::codec));
  }
  return out;
}

// ---- Reading ----

// Decoding of one JSON object into a struct: each member is known by name,
// checked for its type, and required ones are counted.
class Fields {
 public:
  explicit Fields(const json::Value& v) : ok_(v.is_object()) {}
  bool ok() const noexcept { return ok_; }
  void fail() noexcept { ok_ = false; }
  // Marks a required member as present.
  Fields& need(unsigned bit) noexcept {
    seen_ |= bit;
    return *this;
  }
  bool has_all(unsigned mask) const noexcept { return (seen_ & mask) == mask; }

  void str(const json::Value& v, std::string& out) {
    if (!v.is_string()) return fail();
    out = v.as_string();
  }
  void opt_str(const json::Value& v, std::optional<std::string>& out) {
    if (v.is_null()) return out.reset();
    if (!v.is_string()) return fail();
    out = v.as_string();
  }
  void i64(const json::Value& v, std::int64_t& out) {
    if (!v.is_int() || (v.is_uint() && v.as_uint() > kInt64Max)) return fail();
    out = v.as_int();
  }
  void opt_i64(const json::Value& v, std::optional<std::int64_t>& out) {
    if (v.is_null()) return out.reset();
    std::int64_t n = 0;
    i64(v, n);
    out = n;
  }
  template <class U>
  void uint(const json::Value& v, U& out) {
    if (!v.is_uint() || v.as_uint() > std::numeric_limits<U>::max()) return fail();
    out = static_cast<U>(v.as_uint());
  }
  template <class U>
  void opt_uint(const json::Value& v, std::optional<U>& out) {
    if (v.is_null()) return out.reset();
    U n = 0;
    uint(v, n);
    out = n;
  }
  void boolean(const json::Value& v, bool& out) {
    if (!v.is_bool()) return fail();
    out = v.as_bool();
  }
  void id(const json::Value& v, Id& out) {
    if (!v.is_string()) return fail();
    auto parsed = parse_id(v.as_string());
    if (!parsed) return fail();
    out = *parsed;
  }
  void opt_id(const json::Value& v, std::optional<Id>& out) {
    if (v.is_null()) return out.reset();
    Id x;
    id(v, x);
    out = x;
  }
  void strings(const json::Value& v, std::vector<std::string>& out) {
    if (!v.is_array()) return fail();
    out.clear();
    out.reserve(v.as_array().size());
    for (const auto& s : v.as_array()) {
      if (!s.is_string()) return fail();
      out.push_back(s.as_string());
    }
  }

 private:
  static constexpr auto kInt64Max =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  bool ok_;
  unsigned seen_ = 0;
};

bool read_entry(const json::Value& v, IndexEntry& x) {
  Fields f(v);
  if (!f.ok()) return false;
  for (const auto& [k, m] : v.as_object()) {
    if (k == "id") f.need(1).id(m, x.id);
    if (k == "item_type") f.need(2).str(m, x.item_type);
    if (k == "name") f.need(4).str(m, x.name);
    if (k == "folder") f.opt_id(m, x.folder);
    if (k == "tags") f.strings(m, x.tags);
    if (k == "favorite") f.boolean(m, x.favorite);
    if (k == "created_at") f.need(8).i64(m, x.created_at);
    if (k == "updated_at") f.need(16).i64(m, x.updated_at);
    if (k == "last_used_at") f.opt_i64(m, x.last_used_at);
    if (k == "url_host") f.opt_str(m, x.url_host);
    if (k == "has_totp") f.boolean(m, x.has_totp);
    if (k == "attachment_count") f.uint(m, x.attachment_count);
    if (k == "password_updated_at") f.opt_i64(m, x.password_updated_at);
    if (k == "strength_bits") f.opt_uint(m, x.strength_bits);
    if (k == "reuse_tag") f.opt_str(m, x.reuse_tag);
    if (!f.ok()) return false;
  }
  if (!f.has_all(31)) return false;
  x.name_lower = lower_case(x.name);
  return true;
}

bool read_folder(const json::Value& v, Folder& x) {
  Fields f(v);
  if (!f.ok()) return false;
  for (const auto& [k, m] : v.as_object()) {
    if (k == "id") f.need(1).id(m, x.id);
    if (k == "name") f.need(2).str(m, x.name);
    if (k == "parent") f.opt_id(m, x.parent);
    if (!f.ok()) return false;
  }
  return f.has_all(3);
}

bool read_file(const json::Value& v, FileEntry& x) {
  Fields f(v);
  if (!f.ok()) return false;
  for (const auto& [k, m] : v.as_object()) {
    if (k == "id") f.need(1).id(m, x.id);
    if (k == "name") f.need(2).str(m, x.name);
    if (k == "mime") f.need(4).str(m, x.mime);
    if (k == "size") f.need(8).uint(m, x.size);
    if (k == "folder") f.opt_id(m, x.folder);
    if (k == "tags") f.strings(m, x.tags);
    if (k == "favorite") f.boolean(m, x.favorite);
    if (k == "created_at") f.need(16).i64(m, x.created_at);
    if (k == "updated_at") f.need(32).i64(m, x.updated_at);
    if (k == "attached_to") f.opt_id(m, x.attached_to);
    if (k == "sensitivity") f.str(m, x.sensitivity);
    if (!f.ok()) return false;
  }
  if (!f.has_all(63)) return false;
  x.name_lower = lower_case(x.name);
  return true;
}

template <class T, class ReadOne>
bool read_list(const json::Value& v, std::vector<T>& out, ReadOne read_one) {
  if (!v.is_array()) return false;
  const auto& items = v.as_array();
  out.clear();
  out.reserve(items.size());
  for (const auto& item : items) {
    T x;
    if (!read_one(item, x)) return false;
    out.push_back(std::move(x));
  }
  return true;
}

// Reads a whole file; a missing one is not_found.
std::expected<std::vector<std::uint8_t>, VaultError> read_all(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::unexpected(VaultError(K::not_found));
    return std::unexpected(VaultError::storage(std::error_code(errno, std::generic_category())));
  }
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(VaultError::storage(std::error_code(err, std::generic_category())));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

IndexEntry* VaultIndex::find_entry(const Id& id) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
  return it == entries.end() ? nullptr : &*it;
}

const IndexEntry* VaultIndex::find_entry(const Id& id) const {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
  return it == entries.end() ? nullptr : &*it;
}

Folder* VaultIndex::find_folder(const Id& id) {
  auto it = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.id == id; });
  return it == folders.end() ? nullptr : &*it;
}

FileEntry* VaultIndex::find_file(const Id& id) {
  auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.id == id; });
  return it == files.end() ? nullptr : &*it;
}

void VaultIndex::bump(std::int64_t now) noexcept {
  if (version != std::numeric_limits<std::uint64_t>::max()) ++version;
  updated_at = now;
}

std::string lower_case(std::string_view text) {
  // ASCII lowers the same under every Unicode mapping; skip ICU for it.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

crypto::SecretBytes serialize_index(const VaultIndex& index) {
  auto out = serialize_checked(index);
  return out ? std::move(*out) : crypto::SecretBytes{};
}

std::expected<VaultIndex, VaultError> parse_index(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(VaultError(K::codec));
  const json::Value& root = *parsed;
  Fields f(root);
  if (!f.ok()) return std::unexpected(VaultError(K::codec));
  VaultIndex index;
  bool ok = true;
  for (const auto& [k, m] : root.as_object()) {
    if (k == "version") f.need(1).uint(m, index.version);
    if (k == "updated_at") f.need(2).i64(m, index.updated_at);
    if (k == "entries") ok = read_list(m, index.entries, read_entry);
    if (k == "folders") ok = read_list(m, index.folders, read_folder);
    if (k == "files") ok = read_list(m, index.files, read_file);
    if (!ok || !f.ok()) return std::unexpected(VaultError(K::codec));
  }
  if (!f.has_all(3)) return std::unexpected(VaultError(K::codec));
  return index;
}

std::expected<VaultIndex, VaultError> load_index(const std::filesystem::path& vault_dir,
                                                 const crypto::Key& index_key) {
  auto file = read_all(vault_dir / kIndexFile);
  if (!file) return std::unexpected(file.error());
  auto plain = open_sealed(SealedKind::index, index_key, *file);
  if (!plain) return std::unexpected(plain.error());
  return parse_index(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
}

std::expected<void, VaultError> save_index(const std::filesystem::path& vault_dir,
                                           const crypto::Key& index_key, const VaultIndex& index) {
  auto text = serialize_checked(index);
  if (!text) return std::unexpected(text.error());
  auto sealed = seal(SealedKind::index, index_key, *text);
  if (!sealed) return std::unexpected(sealed.error());
  return atomic_replace(vault_dir / kIndexFile, *sealed);
}

}  // namespace wf::vault

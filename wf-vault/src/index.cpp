#include "wf/vault/index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "wf/json/strict_reader.hpp"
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
    crypto::hex_into(buf, v.bytes);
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

// The index is decoded straight from the parser's events into the structs:
// no intermediate document tree, which keeps unlock time linear in the
// number of entries. The rules match the strict JSON reader: duplicate
// members (also inside ignored ones), invalid UTF-8, NUL and trailing bytes
// are refused.

// What the value of the member being read must be, and where it goes.
enum class Want {
  u64,
  u32,
  i64,
  opt_i64,
  opt_u16,
  boolean,
  str,
  opt_str,
  id,
  opt_id,
  strings,
  entries,
  folders,
  files,
  skip
};

struct Slot {
  Want want = Want::skip;
  void* dst = nullptr;
};

struct MemberSpec {
  std::string_view name;
  Want want;
  bool required;
};

// Members of each object, in file order; the position is the bit for duplicates.
constexpr MemberSpec kRootMembers[] = {{"version", Want::u64, true},
                                       {"updated_at", Want::i64, true},
                                       {"entries", Want::entries, false},
                                       {"folders", Want::folders, false},
                                       {"files", Want::files, false}};
constexpr MemberSpec kEntryMembers[] = {{"id", Want::id, true},
                                        {"item_type", Want::str, true},
                                        {"name", Want::str, true},
                                        {"folder", Want::opt_id, false},
                                        {"tags", Want::strings, false},
                                        {"favorite", Want::boolean, false},
                                        {"created_at", Want::i64, true},
                                        {"updated_at", Want::i64, true},
                                        {"last_used_at", Want::opt_i64, false},
                                        {"url_host", Want::opt_str, false},
                                        {"has_totp", Want::boolean, false},
                                        {"attachment_count", Want::u32, false},
                                        {"password_updated_at", Want::opt_i64, false},
                                        {"strength_bits", Want::opt_u16, false},
                                        {"reuse_tag", Want::opt_str, false}};
constexpr MemberSpec kFolderMembers[] = {
    {"id", Want::id, true}, {"name", Want::str, true}, {"parent", Want::opt_id, false}};
constexpr MemberSpec kFileMembers[] = {{"id", Want::id, true},
                                       {"name", Want::str, true},
                                       {"mime", Want::str, true},
                                       {"size", Want::u64, true},
                                       {"folder", Want::opt_id, false},
                                       {"tags", Want::strings, false},
                                       {"favorite", Want::boolean, false},
                                       {"created_at", Want::i64, true},
                                       {"updated_at", Want::i64, true},
                                       {"attached_to", Want::opt_id, false},
                                       {"sensitivity", Want::str, false}};

template <std::size_t N>
constexpr std::uint32_t required_mask(const MemberSpec (&specs)[N]) {
  std::uint32_t m = 0;
  for (std::size_t i = 0; i < N; ++i) m |= specs[i].required ? (1u << i) : 0u;
  return m;
}

void* entry_member(IndexEntry& x, std::size_t i) {
  void* const members[] = {&x.id,
                           &x.item_type,
                           &x.name,
                           &x.folder,
                           &x.tags,
                           &x.favorite,
                           &x.created_at,
                           &x.updated_at,
                           &x.last_used_at,
                           &x.url_host,
                           &x.has_totp,
                           &x.attachment_count,
                           &x.password_updated_at,
                           &x.strength_bits,
                           &x.reuse_tag};
  return members[i];
}

void* folder_member(Folder& x, std::size_t i) {
  void* const members[] = {&x.id, &x.name, &x.parent};
  return members[i];
}

void* file_member(FileEntry& x, std::size_t i) {
  void* const members[] = {&x.id,         &x.name,        &x.mime,       &x.size,
                           &x.folder,     &x.tags,        &x.favorite,   &x.created_at,
                           &x.updated_at, &x.attached_to, &x.sensitivity};
  return members[i];
}

class IndexReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, IndexReader> {
 public:
  VaultIndex index;
  bool root_done = false;

  bool Null() { return scalar(Scalar{Scalar::null}); }
  bool Bool(bool b) { return scalar(Scalar{Scalar::boolean, b}); }
  bool Int(int i) { return Int64(i); }
  bool Int64(std::int64_t i) {
    return scalar(i < 0 ? Scalar{Scalar::negative, false, 0, i}
                        : Scalar{Scalar::unsigned_int, false, static_cast<std::uint64_t>(i)});
  }
  bool Uint(unsigned u) { return Uint64(u); }
  bool Uint64(std::uint64_t u) { return scalar(Scalar{Scalar::unsigned_int, false, u}); }
  bool Double(double) { return scalar(Scalar{Scalar::fraction}); }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    return scalar(Scalar{Scalar::string, false, 0, 0, std::string_view(s, len)});
  }

  bool StartObject() {
    if (stack_.empty()) {
      if (root_done) return false;
      return push(Ctx::root, &index);
    }
    Ctx& c = stack_.back();
    switch (c.kind) {
      case Ctx::list_entries:
        return push(Ctx::entry, &index.entries.emplace_back());
      case Ctx::list_folders:
        return push(Ctx::folder, &index.folders.emplace_back());
      case Ctx::list_files:
        return push(Ctx::file, &index.files.emplace_back());
      case Ctx::skip_array:
        return push(Ctx::skip_object, nullptr);
      case Ctx::strings:
        return false;
      default:
        return c.pending.want == Want::skip && push(Ctx::skip_object, nullptr);
    }
  }

  bool Key(const char* s, rapidjson::SizeType len, bool) {
    Ctx& c = stack_.back();
    const std::string_view k(s, len);
    switch (c.kind) {
      case Ctx::root:
        return known_key(c, kRootMembers, k, [&](std::size_t i) -> void* {
          void* const members[] = {&index.version, &index.updated_at, nullptr, nullptr, nullptr};
          return members[i];
        });
      case Ctx::entry:
        return known_key(c, kEntryMembers, k, [&](std::size_t i) {
          return entry_member(*static_cast<IndexEntry*>(c.target), i);
        });
      case Ctx::folder:
        return known_key(c, kFolderMembers, k, [&](std::size_t i) {
          return folder_member(*static_cast<Folder*>(c.target), i);
        });
      case Ctx::file:
        return known_key(c, kFileMembers, k, [&](std::size_t i) {
          return file_member(*static_cast<FileEntry*>(c.target), i);
        });
      default:
        return unknown_key(c, k);
    }
  }

  bool EndObject(rapidjson::SizeType) {
    Ctx c = std::move(stack_.back());
    stack_.pop_back();
    bool ok = true;
    switch (c.kind) {
      case Ctx::root:
        ok = has_all(c, required_mask(kRootMembers));
        root_done = true;
        break;
      case Ctx::entry: {
        ok = has_all(c, required_mask(kEntryMembers));
        auto& x = *static_cast<IndexEntry*>(c.target);
        if (ok) x.name_lower = lower_case(x.name);
        break;
      }
      case Ctx::folder:
        ok = has_all(c, required_mask(kFolderMembers));
        break;
      case Ctx::file: {
        ok = has_all(c, required_mask(kFileMembers));
        auto& x = *static_cast<FileEntry*>(c.target);
        if (ok) x.name_lower = lower_case(x.name);
        break;
      }
      default:
        break;
    }
    return ok && value_done();
  }

  bool StartArray() {
    if (stack_.empty()) return false;
    Ctx& c = stack_.back();
    if (c.kind == Ctx::skip_array) return push(Ctx::skip_array, nullptr);
    if (c.kind == Ctx::strings || is_list(c.kind)) return false;
    const Slot slot = c.pending;
    switch (slot.want) {
      case Want::strings: {
        auto* v = static_cast<std::vector<std::string>*>(slot.dst);
        v->clear();
        return push(Ctx::strings, v);
      }
      case Want::entries:
        index.entries.clear();
        return push(Ctx::list_entries, nullptr);
      case Want::folders:
        index.folders.clear();
        return push(Ctx::list_folders, nullptr);
      case Want::files:
        index.files.clear();
        return push(Ctx::list_files, nullptr);
      case Want::skip:
        return push(Ctx::skip_array, nullptr);
      default:
        return false;
    }
  }

  bool EndArray(rapidjson::SizeType) {
    stack_.pop_back();
    return value_done();
  }

 private:
  struct Scalar {
    enum Type { null, boolean, unsigned_int, negative, fraction, string } type;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    std::string_view s{};
  };

  struct Ctx {
    enum Kind {
      root,
      entry,
      folder,
      file,
      list_entries,
      list_folders,
      list_files,
      strings,
      skip_object,
      skip_array
    } kind;
    void* target = nullptr;
    std::uint32_t seen = 0;
    Slot pending{};
    std::vector<std::string> unknown;  // names of ignored members, for duplicates
  };

  static bool is_list(Ctx::Kind k) {
    return k == Ctx::list_entries || k == Ctx::list_folders || k == Ctx::list_files;
  }
  static bool has_all(const Ctx& c, std::uint32_t mask) { return (c.seen & mask) == mask; }

  bool push(Ctx::Kind kind, void* target) {
    stack_.push_back(Ctx{kind, target, 0, {}, {}});
    return true;
  }

  template <std::size_t N, class Member>
  bool known_key(Ctx& c, const MemberSpec (&specs)[N], std::string_view k, Member member) {
    for (std::size_t i = 0; i < N; ++i) {
      if (specs[i].name != k) continue;
      const std::uint32_t bit = 1u << i;
      if (c.seen & bit) return false;
      c.seen |= bit;
      c.pending = Slot{specs[i].want, member(i)};
      return true;
    }
    return unknown_key(c, k);
  }

  static bool unknown_key(Ctx& c, std::string_view k) {
    if (std::find(c.unknown.begin(), c.unknown.end(), k) != c.unknown.end()) return false;
    c.unknown.emplace_back(k);
    c.pending = Slot{Want::skip, nullptr};
    return true;
  }

  // After a member's value (or an array element) has been read completely.
  bool value_done() {
    if (!stack_.empty()) stack_.back().pending = Slot{};
    return true;
  }

  bool scalar(const Scalar& v) {
    if (stack_.empty()) return false;
    Ctx& c = stack_.back();
    if (c.kind == Ctx::skip_array) return true;
    if (is_list(c.kind)) return false;
    if (c.kind == Ctx::strings) {
      if (v.type != Scalar::string) return false;
      static_cast<std::vector<std::string>*>(c.target)->emplace_back(v.s);
      return true;
    }
    const bool ok = store(c.pending, v);
    c.pending = Slot{};
    return ok;
  }

  static bool store(const Slot& slot, const Scalar& v) {
    constexpr auto kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const bool is_i64 =
        v.type == Scalar::negative || (v.type == Scalar::unsigned_int && v.u <= kI64Max);
    const std::int64_t as_i64 = v.type == Scalar::negative ? v.i : static_cast<std::int64_t>(v.u);
    switch (slot.want) {
      case Want::skip:
        return true;
      case Want::u64:
        if (v.type != Scalar::unsigned_int) return false;
        *static_cast<std::uint64_t*>(slot.dst) = v.u;
        return true;
      case Want::u32:
        if (v.type != Scalar::unsigned_int || v.u > std::numeric_limits<std::uint32_t>::max()) {
          return false;
        }
        *static_cast<std::uint32_t*>(slot.dst) = static_cast<std::uint32_t>(v.u);
        return true;
      case Want::opt_u16: {
        auto& out = *static_cast<std::optional<std::uint16_t>*>(slot.dst);
        if (v.type == Scalar::null) return out.reset(), true;
        if (v.type != Scalar::unsigned_int || v.u > std::numeric_limits<std::uint16_t>::max()) {
          return false;
        }
        out = static_cast<std::uint16_t>(v.u);
        return true;
      }
      case Want::i64:
        if (!is_i64) return false;
        *static_cast<std::int64_t*>(slot.dst) = as_i64;
        return true;
      case Want::opt_i64: {
        auto& out = *static_cast<std::optional<std::int64_t>*>(slot.dst);
        if (v.type == Scalar::null) return out.reset(), true;
        if (!is_i64) return false;
        out = as_i64;
        return true;
      }
      case Want::boolean:
        if (v.type != Scalar::boolean) return false;
        *static_cast<bool*>(slot.dst) = v.b;
        return true;
      case Want::str:
        if (v.type != Scalar::string) return false;
        static_cast<std::string*>(slot.dst)->assign(v.s);
        return true;
      case Want::opt_str: {
        auto& out = *static_cast<std::optional<std::string>*>(slot.dst);
        if (v.type == Scalar::null) return out.reset(), true;
        if (v.type != Scalar::string) return false;
        out.emplace(v.s);
        return true;
      }
      case Want::id: {
        if (v.type != Scalar::string) return false;
        auto id = parse_id(v.s);
        if (!id) return false;
        *static_cast<Id*>(slot.dst) = *id;
        return true;
      }
      case Want::opt_id: {
        auto& out = *static_cast<std::optional<Id>*>(slot.dst);
        if (v.type == Scalar::null) return out.reset(), true;
        if (v.type != Scalar::string) return false;
        auto id = parse_id(v.s);
        if (!id) return false;
        out = *id;
        return true;
      }
      default:
        return false;  // containers given a scalar
    }
  }

  std::vector<Ctx> stack_;
};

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
  // The parser stops at NUL; a raw NUL is never valid JSON anyway.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(VaultError(K::codec));
  IndexReader reader;
  if (json::strict_parse(text, reader).IsError() || !reader.root_done) {
    return std::unexpected(VaultError(K::codec));
  }
  return std::move(reader.index);
}

std::expected<VaultIndex, VaultError> load_index(const std::filesystem::path& vault_dir,
                                                 const crypto::Key& index_key) {
  auto file = read_whole_file(vault_dir / kIndexFile);
  if (!file) {
    if (file.error() == std::errc::no_such_file_or_directory) return std::unexpected(K::not_found);
    return std::unexpected(VaultError::storage(file.error()));
  }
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

#include "wf/vault/index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "wf/json/strict_reader.hpp"
#include "wf/vault/codecs.hpp"
#include "wf/vault/fsio.hpp"
#include "wf/vault/layout.hpp"
#include "wf/vault/sealed.hpp"

namespace wf::vault {

namespace {

using K = VaultError::Kind;

}  // namespace

// The index is read and written from these tables. It is decoded straight from the parser's events
// into the structs: no document tree in between, which keeps unlock time linear in the number of
// entries. The rules match the strict JSON reader: duplicate members (also inside ignored ones),
// invalid UTF-8, NUL and trailing bytes are refused.

constexpr auto fields_of(json::Tag<IndexEntry>) {
  using E = IndexEntry;
  return json::record<E>(
      "IndexEntry", json::Order::document, json::field<&E::id>("id"),
      json::field<&E::item_type>("item_type"), json::field<&E::name>("name"),
      json::field<&E::folder>("folder", json::optional),
      json::field<&E::tags>("tags", json::optional),
      json::field<&E::favorite>("favorite", json::optional),
      json::field<&E::created_at>("created_at"), json::field<&E::updated_at>("updated_at"),
      json::field<&E::last_used_at>("last_used_at", json::optional),
      json::field<&E::url_host>("url_host", json::optional),
      json::field<&E::has_totp>("has_totp", json::optional),
      json::field<&E::attachment_count>("attachment_count", json::optional),
      json::field<&E::password_updated_at>("password_updated_at", json::optional),
      json::field<&E::strength_bits>("strength_bits", json::optional),
      json::field<&E::reuse_tag>("reuse_tag", json::optional),
      // Later members are left out when empty, so older entries keep their exact bytes.
      json::field<&E::user_name>("user_name", json::omitted));
}

constexpr auto fields_of(json::Tag<Folder>) {
  return json::record<Folder>("Folder", json::Order::document, json::field<&Folder::id>("id"),
                              json::field<&Folder::name>("name"),
                              json::field<&Folder::parent>("parent", json::optional));
}

constexpr auto fields_of(json::Tag<FileEntry>) {
  using F = FileEntry;
  return json::record<F>(
      "FileEntry", json::Order::document, json::field<&F::id>("id"), json::field<&F::name>("name"),
      json::field<&F::mime>("mime"), json::field<&F::size>("size"),
      json::field<&F::folder>("folder", json::optional),
      json::field<&F::tags>("tags", json::optional),
      json::field<&F::favorite>("favorite", json::optional),
      json::field<&F::created_at>("created_at"), json::field<&F::updated_at>("updated_at"),
      json::field<&F::attached_to>("attached_to", json::optional),
      json::field<&F::sensitivity>("sensitivity", json::optional));
}

constexpr auto fields_of(json::Tag<VaultIndex>) {
  using I = VaultIndex;
  return json::record<I>("VaultIndex", json::Order::document, json::field<&I::version>("version"),
                         json::field<&I::updated_at>("updated_at"),
                         json::field<&I::entries>("entries", json::optional),
                         json::field<&I::folders>("folders", json::optional),
                         json::field<&I::files>("files", json::optional));
}

namespace {

std::expected<crypto::SecretBytes, VaultError> serialize_checked(const VaultIndex& index) {
  crypto::SecretBytes out;
  // Roughly the size of a typical entry, so large indexes rarely reallocate.
  out.reserve(256 + 320 * index.entries.size() + 96 * index.folders.size() +
              320 * index.files.size());
  // Invalid UTF-8 would make the saved index unreadable on the next unlock, so
  // the writer refuses it instead of producing such a file.
  if (!json::encode_compact(out, index, json::Utf8::check)) {
    return std::unexpected(VaultError(K::codec));
  }
  return out;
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

bool natural_less(std::string_view a, std::string_view b) noexcept {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (!digit(a[i]) || !digit(b[j])) {
      if (a[i] != b[j]) {
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      }
      ++i, ++j;
      continue;
    }
    // Two digit runs: without leading zeros, the shorter is the smaller number.
    std::size_t ie = i, je = j;
    while (ie < a.size() && digit(a[ie])) ++ie;
    while (je < b.size() && digit(b[je])) ++je;
    std::size_t is = i, js = j;
    while (is + 1 < ie && a[is] == '0') ++is;
    while (js + 1 < je && b[js] == '0') ++js;
    const std::string_view na = a.substr(is, ie - is), nb = b.substr(js, je - js);
    if (na.size() != nb.size()) return na.size() < nb.size();
    if (na != nb) return na < nb;
    // Equal numbers: fewer leading zeros first, so the order stays total.
    if (ie - i != je - j) return ie - i < je - j;
    i = ie, j = je;
  }
  return a.size() - i < b.size() - j;
}

crypto::SecretBytes serialize_index(const VaultIndex& index) {
  auto out = serialize_checked(index);
  return out ? std::move(*out) : crypto::SecretBytes{};
}

std::expected<VaultIndex, VaultError> parse_index(std::string_view text) {
  // The parser stops at NUL; a raw NUL is never valid JSON anyway.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(VaultError(K::codec));
  VaultIndex index;
  json::StreamDecoder<VaultIndex> decoder(index);
  if (json::strict_parse(text, decoder).IsError() || !decoder.done()) {
    return std::unexpected(VaultError(K::codec));
  }
  for (IndexEntry& e : index.entries) e.name_lower = lower_case(e.name);
  for (FileEntry& f : index.files) f.name_lower = lower_case(f.name);
  return index;
}

std::expected<VaultIndex, VaultError> load_index(const std::filesystem::path& vault_dir,
                                                 const crypto::Key& index_key) {
  auto file = read_whole_file(layout::index_path(vault_dir));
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
  return atomic_replace(layout::index_path(vault_dir), *sealed);
}

}  // namespace wf::vault

// The KeePass XML document: protected values revealed in document order, then
// groups and entries read into the model. The parser never loads a DTD, never
// touches the network and never expands entities; a document type declaration
// is refused outright, since KeePass never writes one.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "portability/kdbx/internal.hpp"
#include "wf/crypto/hash.hpp"

namespace wf::app::kdbx::detail {
namespace {

using Kind = KdbxError::Kind;

struct DocFree {
  void operator()(xmlDoc* d) const noexcept { xmlFreeDoc(d); }
};

bool named(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// Text content copied out of libxml2's buffer, which is wiped before it is freed.
crypto::SecretString text_of(const xmlNode* n) {
  xmlChar* c = xmlNodeGetContent(n);
  if (c == nullptr) return {};
  const std::size_t len = std::strlen(reinterpret_cast<const char*>(c));
  crypto::SecretString s(std::string_view(reinterpret_cast<const char*>(c), len));
  sodium_memzero(c, len);
  xmlFree(c);
  return s;
}

bool attr_true(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (v == nullptr) return false;
  const bool t = xmlStrcasecmp(v, reinterpret_cast<const xmlChar*>("True")) == 0;
  xmlFree(v);
  return t;
}

std::optional<std::string> attr(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (v == nullptr) return std::nullopt;
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}

std::optional<crypto::SecretBytes> base64(std::string_view text) {
  crypto::SecretBytes out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Every element marked Protected, in document order, with its revealed bytes.
using Revealed = std::unordered_map<const xmlNode*, crypto::SecretString>;

Result<Revealed> reveal(xmlNode* root, InnerStream& stream) {
  Revealed out;
  xmlNode* n = root;
  while (n != nullptr) {
    if (n->type == XML_ELEMENT_NODE && attr_true(n, "Protected")) {
      crypto::SecretString text = text_of(n);
      auto bytes = base64(text.view());
      if (!bytes)
        return std::unexpected(fail(Kind::bad_xml, "A protected value is not valid base64."));
      stream.apply(*bytes);
      out.emplace(n, crypto::SecretString(std::string_view(
                         reinterpret_cast<const char*>(bytes->data()), bytes->size())));
    }
    if (n->children != nullptr && n->type == XML_ELEMENT_NODE) {
      n = n->children;
      continue;
    }
    while (n != nullptr && n->next == nullptr) n = n->parent == root->parent ? nullptr : n->parent;
    if (n != nullptr) n = n->next;
  }
  return out;
}

class Walker {
 public:
  Walker(const Revealed& revealed, const Limits& limits) : revealed_(revealed), limits_(limits) {}

  crypto::SecretString value(const xmlNode* n) const {
    auto it = revealed_.find(n);
    return it != revealed_.end() ? it->second : text_of(n);
  }

  std::optional<Uuid> uuid(const xmlNode* n) const {
    auto b = base64(text_of(n).view());
    if (!b || b->size() != 16) return std::nullopt;
    Uuid u{};
    std::copy(b->begin(), b->end(), u.begin());
    return u;
  }

  // KDBX 4 writes seconds since 0001-01-01 as base64 of 8 bytes; 3.1 writes ISO 8601.
  static std::optional<std::int64_t> time(std::string_view t) {
    constexpr std::int64_t kYearOneToUnix = 62'135'596'800;
    if (t.find('-') == std::string_view::npos) {
      auto b = base64(t);
      if (!b || b->size() != 8) return std::nullopt;
      std::uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = (v << 8) | (*b)[static_cast<std::size_t>(i)];
      return in_range(static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)) -
                      kYearOneToUnix);
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::string z(t.substr(0, 40));
    if (std::sscanf(z.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
      return std::nullopt;
    if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || s < 0 || s > 60) {
      return std::nullopt;
    }
    // Days from the civil date (proleptic Gregorian).
    const std::int64_t yy = y - (mo <= 2 ? 1 : 0);
    const std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    const std::int64_t yoe = yy - era * 400;
    const std::int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = era * 146097 + doe - 719468;
    return in_range(days * 86400 + h * 3600 + mi * 60 + s);
  }

  // Years 1 to 9999, as KeePass keeps them; anything else is no time at all.
  static std::optional<std::int64_t> in_range(std::int64_t unix) {
    constexpr std::int64_t kFirst = -62'135'596'800, kLast = 253'402'300'799;
    if (unix < kFirst || unix > kLast) return std::nullopt;
    return unix;
  }

  Result<Entry> entry(const xmlNode* e, bool with_history) const {
    Entry out;
    for (const xmlNode* c = e->children; c != nullptr; c = c->next) {
      if (named(c, "UUID")) {
        if (auto u = uuid(c)) out.uuid = *u;
      } else if (named(c, "IconID")) {
        out.icon = static_cast<std::uint32_t>(std::strtoul(text_of(c).str().c_str(), nullptr, 10));
      } else if (named(c, "CustomIconUUID")) {
        out.custom_icon = true;
      } else if (named(c, "Tags")) {
        split_tags(text_of(c).view(), out.tags);
      } else if (named(c, "Times")) {
        times(c, out);
      } else if (named(c, "String")) {
        Field f;
        for (const xmlNode* k = c->children; k != nullptr; k = k->next) {
          if (named(k, "Key")) f.key = text_of(k).str();
          if (named(k, "Value")) {
            f.value = value(k);
            f.protect = attr_true(k, "Protected") || attr_true(k, "ProtectInMemory");
          }
        }
        out.fields.push_back(std::move(f));
      } else if (named(c, "Binary")) {
        AttachmentRef a;
        bool has_ref = false;
        for (const xmlNode* k = c->children; k != nullptr; k = k->next) {
          if (named(k, "Key")) a.name = text_of(k).str();
          if (named(k, "Value")) {
            if (auto r = attr(k, "Ref")) {
              char* end = nullptr;
              const unsigned long v = std::strtoul(r->c_str(), &end, 10);
              if (end != r->c_str() && *end == 0 && v <= UINT32_MAX) {
                a.binary = static_cast<std::uint32_t>(v);
                has_ref = true;
              }
            }
          }
        }
        if (!has_ref)
          return std::unexpected(fail(Kind::bad_xml, "An attachment has no binary reference."));
        out.attachments.push_back(std::move(a));
      } else if (named(c, "History") && with_history) {
        for (const xmlNode* h = c->children; h != nullptr; h = h->next) {
          if (!named(h, "Entry")) continue;
          auto he = entry(h, false);
          if (!he) return std::unexpected(he.error());
          out.history.push_back(std::move(*he));
        }
      }
    }
    return out;
  }

  Result<Group> group(const xmlNode* g, std::size_t depth) const {
    if (depth > limits_.max_group_depth) {
      return std::unexpected(fail(Kind::too_large, "The database's groups are nested too deeply."));
    }
    Group out;
    for (const xmlNode* c = g->children; c != nullptr; c = c->next) {
      if (named(c, "UUID")) {
        if (auto u = uuid(c)) out.uuid = *u;
      } else if (named(c, "Name")) {
        out.name = text_of(c).str();
      } else if (named(c, "Group")) {
        auto sub = group(c, depth + 1);
        if (!sub) return std::unexpected(sub.error());
        out.groups.push_back(std::move(*sub));
      } else if (named(c, "Entry")) {
        auto e = entry(c, true);
        if (!e) return std::unexpected(e.error());
        out.entries.push_back(std::move(*e));
      }
    }
    return out;
  }

 private:
  static void split_tags(std::string_view s, std::vector<std::string>& out) {
    std::size_t start = 0;
    while (start <= s.size()) {
      std::size_t end = s.find_first_of(";,", start);
      if (end == std::string_view::npos) end = s.size();
      std::string_view t = s.substr(start, end - start);
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
      if (!t.empty() && std::find(out.begin(), out.end(), t) == out.end()) out.emplace_back(t);
      start = end + 1;
    }
  }

  void times(const xmlNode* t, Entry& out) const {
    bool expires = false;
    std::optional<std::int64_t> expiry;
    for (const xmlNode* c = t->children; c != nullptr; c = c->next) {
      if (named(c, "CreationTime")) out.created = time(text_of(c).view()).value_or(0);
      if (named(c, "LastModificationTime")) out.modified = time(text_of(c).view()).value_or(0);
      if (named(c, "ExpiryTime")) expiry = time(text_of(c).view());
      if (named(c, "Expires")) expires = text_of(c).view() == "True";
    }
    if (expires) out.expires = expiry;
  }

  const Revealed& revealed_;
  const Limits& limits_;
};

const xmlNode* child(const xmlNode* n, const char* name) {
  for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
    if (named(c, name)) return c;
  }
  return nullptr;
}

Result<void> meta_binaries(const xmlNode* binaries, const Walker& w, const Limits& limits,
                           BinarySink& sink) {
  for (const xmlNode* b = binaries->children; b != nullptr; b = b->next) {
    if (!named(b, "Binary")) continue;
    auto id = attr(b, "ID");
    char* end = nullptr;
    const unsigned long v = id ? std::strtoul(id->c_str(), &end, 10) : ULONG_MAX;
    if (!id || end == id->c_str() || *end != 0 || v > UINT32_MAX) {
      return std::unexpected(fail(Kind::bad_xml, "An attachment in the database has no number."));
    }
    crypto::SecretBytes bytes;
    if (attr_true(b, "Protected")) {
      crypto::SecretString s = w.value(b);
      bytes.assign(s.bytes().begin(), s.bytes().end());
    } else {
      auto decoded = base64(text_of(b).view());
      if (!decoded)
        return std::unexpected(fail(Kind::bad_xml, "An attachment is not valid base64."));
      bytes = std::move(*decoded);
    }
    if (attr_true(b, "Compressed")) {
      auto plain = gunzip(bytes, limits.max_binary_bytes);
      if (!plain) return std::unexpected(plain.error());
      bytes = std::move(*plain);
    }
    if (auto r = sink.begin(static_cast<std::uint32_t>(v), bytes.size()); !r) return r;
    if (auto r = sink.write(bytes); !r) return r;
    if (auto r = sink.end(); !r) return r;
  }
  return {};
}

}  // namespace

Result<Document> parse_xml(std::span<const std::uint8_t> xml, InnerStream& stream,
                           const Limits& limits, BinarySink& sink,
                           const std::optional<std::array<std::uint8_t, 32>>& header_sha256) {
  const std::string_view text(reinterpret_cast<const char*>(xml.data()), xml.size());
  if (xml.size() > limits.max_xml_bytes || xml.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(
        fail(Kind::too_large, "The database's contents are too large to import."));
  }
  if (text.find("<!DOCTYPE") != std::string_view::npos ||
      text.find("<!ENTITY") != std::string_view::npos) {
    return std::unexpected(
        fail(Kind::bad_xml,
             "The database's contents declare a document type, which KeePass never "
             "writes; it was not read."));
  }
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (root == nullptr || !named(root, "KeePassFile")) {
    return std::unexpected(
        fail(Kind::bad_xml, "The database's contents are not a readable KeePass document."));
  }
  auto revealed = reveal(const_cast<xmlNode*>(root), stream);
  if (!revealed) return std::unexpected(revealed.error());
  Walker w(*revealed, limits);

  Document out;
  if (const xmlNode* meta = child(root, "Meta")) {
    if (header_sha256) {
      if (const xmlNode* hh = child(meta, "HeaderHash")) {
        auto b = base64(text_of(hh).view());
        if (!b || b->size() != 32 || !std::equal(b->begin(), b->end(), header_sha256->begin())) {
          return std::unexpected(fail(
              Kind::damaged, "The database is damaged: its header does not match its checksum."));
        }
      }
    }
    const xmlNode* enabled = child(meta, "RecycleBinEnabled");
    const xmlNode* bin = child(meta, "RecycleBinUUID");
    if (bin != nullptr && (enabled == nullptr || text_of(enabled).view() == "True")) {
      if (auto u = w.uuid(bin); u && *u != Uuid{}) out.recycle_bin = *u;
    }
    if (const xmlNode* binaries = child(meta, "Binaries")) {
      if (auto r = meta_binaries(binaries, w, limits, sink); !r) return std::unexpected(r.error());
    }
  }
  const xmlNode* r = child(root, "Root");
  const xmlNode* g = r != nullptr ? child(r, "Group") : nullptr;
  if (g == nullptr) {
    return std::unexpected(fail(Kind::bad_xml, "The database's contents have no root group."));
  }
  auto group = w.group(g, 0);
  if (!group) return std::unexpected(group.error());
  out.root = std::move(*group);
  return out;
}

}  // namespace wf::app::kdbx::detail

// The KeePass XML document, read as a stream of parser events: no tree is
// built, so what the read holds is the document model it keeps, never a node
// per element. Elements the model has no place for, empty fields and entries
// with nothing in them cost nothing. Protected values are revealed in document
// order, every one of them, so the keystream stays in step. A document type
// declaration is refused by the parser the moment it meets one, whatever the
// encoding, before any of it is read; nothing is ever loaded from outside.
#include <libxml/parser.h>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "portability/kdbx/internal.hpp"
#include "wf/crypto/hash.hpp"

namespace wf::app::kdbx::detail {
namespace {

using Kind = KdbxError::Kind;

// Serves as the amount of base64 text gathered before a decode, the inflate output buffer and the
// buffer for draining the source.
constexpr std::size_t kChunk = 64 << 10;
// KeePass writes Title, UserName, Password, URL and Notes even when empty; a
// field with no value past this many in one entry carries nothing to import.
constexpr std::size_t kMaxEmptyFields = 64;
// Counts distinct tags of one entry; repeats do not use it up.
constexpr std::size_t kMaxTags = 1000;
// KeePassFile, Root, the groups, then Entry, History, Entry, String, Value and
// a few to spare.
constexpr std::size_t kDepthBeyondGroups = 16;

// Four characters carry three bytes and a leftover group at most two more, so the extra 3 always
// leaves room: 24 characters get 21 bytes. Given an end pointer, sodium stops at a foreign
// character without failing, so the comparison with the end of the text is what rejects trailing
// rubbish.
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

// Anything that does not decode to exactly 16 bytes is no UUID, and callers then leave their
// default in place.
std::optional<Uuid> uuid(std::string_view text) {
  auto b = base64(text);
  if (!b || b->size() != 16) return std::nullopt;
  Uuid u{};
  std::copy(b->begin(), b->end(), u.begin());
  return u;
}

// Accepts plain decimal digits only: no sign, space or empty text. Checking the limit after each
// digit keeps the 64-bit sum from ever overflowing, so 4294967295 passes and 4294967296 gives
// none.
std::optional<std::uint32_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Years 1 to 9999, as KeePass keeps them; anything else is no time at all.
std::optional<std::int64_t> in_range(std::int64_t unix) {
  constexpr std::int64_t kFirst = -62'135'596'800, kLast = 253'402'300'799;
  if (unix < kFirst || unix > kLast) return std::nullopt;
  return unix;
}

// KDBX 4 writes seconds since 0001-01-01 as base64 of 8 bytes; 3.1 writes ISO 8601.
std::optional<std::int64_t> time(std::string_view t) {
  constexpr std::int64_t kYearOneToUnix = 62'135'596'800;
  // A hyphen is not in the standard base64 alphabet, so finding one is enough to choose the ISO
  // form.
  if (t.find('-') == std::string_view::npos) {
    auto b = base64(t);
    if (!b || b->size() != 8) return std::nullopt;
    std::uint64_t v = 0;
    // The eight bytes are little-endian, so the loop starts from the last, most significant one. A
    // stored 62,135,683,200 becomes 86,400, the start of 1970-01-02.
    for (int i = 7; i >= 0; --i) v = (v << 8) | (*b)[static_cast<std::size_t>(i)];
    // Clamping before the signed cast keeps a huge value positive, so in_range() turns it away
    // instead of seeing a wrapped negative number.
    return in_range(static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)) -
                    kYearOneToUnix);
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // sscanf() needs a terminated string, which a view does not promise; the cut at 40 characters
  // bounds the copy.
  std::string z(t.substr(0, 40));
  if (std::sscanf(z.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
    return std::nullopt;
  if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
      mi > 59 || s < 0 || s > 60) {
    return std::nullopt;
  }
  // Days from the civil date (proleptic Gregorian).
  const std::int64_t yy = y - (mo <= 2 ? 1 : 0);
  // Years are counted from March, so a leap day falls at the end of its year, and are grouped in
  // 400-year eras of 146,097 days. For 1970-01-01, yy is 1969, era 4, yoe 369, doy 306 and doe
  // 135,080, and 584,388 + 135,080 - 719,468 gives day 0.
  const std::int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  const std::int64_t yoe = yy - era * 400;
  const std::int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe - 719468;
  return in_range(days * 86400 + h * 3600 + mi * 60 + s);
}

// A KDBX 3.1 attachment from Meta's Binaries, taken as its base64 text arrives:
// decoded, revealed and inflated a piece at a time on its way to the sink, so
// an attachment of any size never sits whole in memory.
class MetaBinary {
 public:
  // One object serves all attachments in turn. Each needs begin(), any number of text() calls,
  // then end(), and begin() resets all state kept for the previous one.
  MetaBinary(InnerStream& stream, BinarySink& sink, std::uint64_t max)
      : stream_(stream), sink_(sink), max_(max) {}
  // Releases zlib's memory when the parse stopped in the middle of a compressed attachment;
  // inflating_ says whether z_ is initialised.
  ~MetaBinary() {
    if (inflating_) inflateEnd(&z_);
  }
  MetaBinary(const MetaBinary&) = delete;
  MetaBinary& operator=(const MetaBinary&) = delete;

  Result<void> begin(std::uint32_t index, bool compressed, bool protect) {
    protected_ = protect;
    compressed_ = compressed;
    padded_ = ended_ = false;
    written_ = 0;
    pending_.clear();
    if (inflating_) {
      inflateEnd(&z_);
      inflating_ = false;
    }
    z_ = z_stream{};
    if (compressed_) {
      // Adding 16 to the window bits makes zlib expect a gzip header and trailer, and check the
      // trailer's checksum.
      if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK)
        return std::unexpected(fail(Kind::damaged, "The database's attachments cannot be read."));
      inflating_ = true;
    }
    // The decoded size is not known until the text has ended, so zero is passed to the sink.
    return sink_.begin(index, 0);
  }

  Result<void> text(std::string_view t) {
    for (char c : t) {
      // Whitespace is dropped before counting, otherwise a line break would shift the groups of
      // four characters that decode() depends on.
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      pending_ += c;
    }
    if (pending_.size() < kChunk) return {};
    // Only whole groups of four can be decoded alone. With 65,538 characters pending, 65,536 are
    // decoded and 2 wait for the next text.
    const std::size_t whole = pending_.size() / 4 * 4;
    if (auto r = decode(pending_.view().substr(0, whole)); !r) return r;
    // The remainder is copied out first because it is a view into the very buffer being replaced.
    crypto::WipingText rest(pending_.view().substr(whole));
    pending_ = std::move(rest);
    return {};
  }

  Result<void> end() {
    // The last piece is decoded whatever its length, so text that is not a complete padded group
    // fails here.
    if (auto r = decode(pending_.view()); !r) return r;
    pending_.clear();
    // An empty compressed attachment also ends up here, since even empty contents need a complete
    // gzip stream. An empty uncompressed one is accepted.
    if (compressed_ && !ended_) return std::unexpected(damaged("end early"));
    if (inflating_) {
      inflateEnd(&z_);
      inflating_ = false;
    }
    return sink_.end();
  }

 private:
  static KdbxError damaged(std::string_view what) {
    return fail(Kind::damaged, "The database is damaged: an attachment's compressed contents " +
                                   std::string(what) + ".");
  }

  Result<void> decode(std::string_view chunk) {
    if (chunk.empty()) return {};
    // Padding may only close the whole text. Each piece is decoded alone, so without this flag
    // more data after an earlier "=" would be accepted.
    if (padded_) return std::unexpected(bad_base64());
    auto bytes = base64(chunk);
    if (!bytes) return std::unexpected(bad_base64());
    padded_ = chunk.back() == '=';
    // Revealing comes before inflating because the protection covers the compressed bytes. It also
    // comes before the ended_ check, so trailing bytes still use up their share of keystream and
    // later protected values decrypt correctly.
    if (protected_) stream_.apply(*bytes);
    if (!compressed_) return out(*bytes);
    if (ended_) return {};  // what follows the compressed stream is not read, as KeePass does
    z_.next_in = bytes->data();
    z_.avail_in = static_cast<uInt>(bytes->size());
    crypto::SecretBytes buf(kChunk);
    // Each turn inflates into one fixed buffer and passes on what it holds, so output size does
    // not affect memory use. The zlib state survives between calls, letting a compressed stream
    // run across several pieces.
    while (z_.avail_in > 0 && !ended_) {
      z_.next_out = buf.data();
      z_.avail_out = static_cast<uInt>(buf.size());
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return std::unexpected(damaged("are corrupt"));
      }
      // Runs for the final call too, as inflate() can report the stream's end together with its
      // last bytes.
      if (auto r = out(std::span(buf).first(buf.size() - z_.avail_out)); !r) return r;
      // With room left in the output, a buffer error means no progress is possible without more
      // input, so looping again would never finish.
      if (rc == Z_BUF_ERROR && z_.avail_out != 0) break;
    }
    return {};
  }

  Result<void> out(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    // Counts bytes after inflation and before they reach the sink, so a small compressed value
    // that expands enormously is cut off at the limit.
    written_ += bytes.size();
    if (written_ > max_) {
      return std::unexpected(
          fail(Kind::too_large, "An attachment in the database is too large to import."));
    }
    return sink_.write(bytes);
  }

  KdbxError bad_base64() const {
    return fail(Kind::bad_xml, protected_ ? "A protected value is not valid base64."
                                          : "An attachment is not valid base64.");
  }

  InnerStream& stream_;
  BinarySink& sink_;
  std::uint64_t max_;
  crypto::WipingText pending_;
  bool protected_ = false, compressed_ = false, padded_ = false;
  z_stream z_{};
  bool inflating_ = false, ended_ = false;
  std::uint64_t written_ = 0;
};

// What an open element is to the reader.
enum class El : std::uint8_t {
  // An element the model has no place for. Everything below it is classified as other too, so its
  // contents are skipped as a whole.
  other,
  file,
  meta,
  header_hash,
  bin_enabled,
  bin_uuid,
  binaries,
  meta_binary,
  root,
  group,
  group_uuid,
  group_name,
  entry,
  entry_uuid,
  icon,
  tags,
  times,
  created,
  modified,
  expiry,
  expires,
  string,
  key,
  value,
  binary,
  binary_key,
  binary_value,
  history,
};

// Elements whose character data is wanted. binary_value is left out because its useful part is the
// Ref attribute, not its text.
bool is_text(El e) {
  switch (e) {
    case El::header_hash:
    case El::bin_enabled:
    case El::bin_uuid:
    case El::meta_binary:
    case El::group_uuid:
    case El::group_name:
    case El::entry_uuid:
    case El::icon:
    case El::tags:
    case El::created:
    case El::modified:
    case El::expiry:
    case El::expires:
    case El::key:
    case El::value:
    case El::binary_key:
      return true;
    default:
      return false;
  }
}

struct Attrs {
  bool protect = false;            // Protected="True": revealed through the inner stream
  bool protect_in_memory = false;  // KeePass 2.x's older marking of a hidden value
  bool compressed = false;
  std::optional<std::string> id, ref;
};

// Attributes match in any letter case, while the text of elements such as Expires must be exactly
// "True".
bool is_true(std::string_view v) {
  return v.size() == 4 && (v[0] == 'T' || v[0] == 't') && (v[1] == 'R' || v[1] == 'r') &&
         (v[2] == 'U' || v[2] == 'u') && (v[3] == 'E' || v[3] == 'e');
}

// Attributes as SAX2 hands them: name, prefix, URI, value start, value end.
Attrs read_attrs(int n, const xmlChar** a) {
  Attrs out;
  for (int i = 0; i < n; ++i) {
    // Each attribute takes five consecutive pointers. The value is not terminated, so its length
    // comes from the start and end pointers.
    const std::string_view name(reinterpret_cast<const char*>(a[i * 5]));
    const auto* b = reinterpret_cast<const char*>(a[i * 5 + 3]);
    const auto* e = reinterpret_cast<const char*>(a[i * 5 + 4]);
    const std::string_view v(b, static_cast<std::size_t>(e - b));
    if (name == "Protected") {
      out.protect = is_true(v);
    } else if (name == "ProtectInMemory") {
      out.protect_in_memory = is_true(v);
    } else if (name == "Compressed") {
      out.compressed = is_true(v);
    } else if (name == "ID") {
      // The cut bounds how much is copied; number() later decides whether the text is a usable
      // index.
      out.id = std::string(v.substr(0, 64));
    } else if (name == "Ref") {
      out.ref = std::string(v.substr(0, 64));
    }
  }
  return out;
}

class Reader {
 public:
  Reader(Stream& source, InnerStream& stream, const Limits& limits, BinarySink& sink,
         const std::optional<std::array<std::uint8_t, 32>>& header_sha256)
      : source_(source),
        stream_(stream),
        limits_(limits),
        header_sha256_(header_sha256),
        binary_(stream, sink, limits.max_binary_bytes) {}

  // Can run only once per Reader: the flags are never reset and the document is moved out at the
  // end.
  Result<Document> run() {
    static std::once_flag init;
    // libxml2's global setup must be finished before parsers run in several threads, and the once
    // flag makes concurrent first imports wait for it.
    std::call_once(init, xmlInitParser);
    xmlSAXHandler sax{};
    // The magic value makes libxml2 use the namespace-aware callbacks. Handlers left null do
    // nothing, which is why no tree gets built.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &Reader::on_start;
    sax.endElementNs = &Reader::on_end;
    sax.characters = &Reader::on_text;
    sax.ignorableWhitespace = &Reader::on_text;  // a value of spaces is a value
    sax.cdataBlock = &Reader::on_text;
    sax.internalSubset = &Reader::on_doctype;
    // Returning null for lookups means no entity declared by a document is ever expanded or
    // loaded.
    sax.getEntity = [](void*, const xmlChar*) -> xmlEntityPtr { return nullptr; };
    sax.resolveEntity = [](void*, const xmlChar*, const xmlChar*) -> xmlParserInputPtr {
      return nullptr;
    };
    sax.serror = [](void*, xmlErrorPtr) {};
    // The reader is passed twice, as user data for the SAX callbacks and as the context for
    // on_read().
    ctxt_ = xmlCreateIOParserCtxt(
        &sax, this, &Reader::on_read, [](void*) { return 0; }, this, XML_CHAR_ENCODING_NONE);
    if (ctxt_ == nullptr) return std::unexpected(error_ ? std::move(*error_) : unreadable());
    // Options also bound the name dictionary and the nesting libxml2 accepts;
    // never XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_HUGE.
    xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseDocument(ctxt_);
    const bool well_formed = ctxt_->wellFormed != 0;
    // A parse stopped at a document type leaves the document libxml2 began for it.
    if (ctxt_->myDoc != nullptr) {
      // Freeing the parser context does not free its document, so that has to be done first.
      xmlFreeDoc(ctxt_->myDoc);
      ctxt_->myDoc = nullptr;
    }
    xmlFreeParserCtxt(ctxt_);
    ctxt_ = nullptr;
    // A recorded error goes first: stopping the parser also leaves the document not well formed,
    // and the general message would hide the real cause.
    if (error_) return std::unexpected(std::move(*error_));
    if (!well_formed || !file_seen_) return std::unexpected(unreadable());
    if (!root_group_) {
      return std::unexpected(fail(Kind::bad_xml, "The database's contents have no root group."));
    }
    // The layers below check their hashes, MACs and padding as they are read to the end.
    crypto::SecretBytes rest(kChunk);
    while (true) {
      auto n = source_.read(rest);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      // Bytes after the XML count towards the same limit, so padding the end of the stream cannot
      // get past it.
      if (fed_ += *n; fed_ > limits_.max_xml_bytes) return std::unexpected(too_large());
    }
    return std::move(doc_);
  }

 private:
  struct OpenEntry {
    // The entry is built in place here and moved out by end_entry() once its element closes.
    Entry entry;
    std::size_t empty_fields = 0;  // seen, kept or not
    // Set by the first non-empty field; an entry of empty fields alone does not count as having
    // anything to keep.
    bool has_value = false;
    std::unordered_set<std::string> tags;  // the entry's tags, each looked up once
  };

  static KdbxError unreadable() {
    return fail(Kind::bad_xml, "The database's contents are not a readable KeePass document.");
  }
  static KdbxError too_large() {
    return fail(Kind::too_large, "The database's contents are too large to import.");
  }

  void stop(KdbxError e) {
    // The first error wins. Callbacks may still arrive after the parser is told to stop, so the
    // SAX handlers that carry contents return early once an error is set.
    if (!error_) error_ = std::move(e);
    xmlStopParser(ctxt_);
  }

  // Fills the parser's buffer whole unless the stream ends: the parser tells
  // the encoding from the first bytes it is given, so a block boundary must
  // never hand it fewer than there are.
  static int on_read(void* self, char* buf, int len) {
    auto* r = static_cast<Reader*>(self);
    if (r->error_ || len <= 0) return -1;
    const std::span out(reinterpret_cast<std::uint8_t*>(buf), static_cast<std::size_t>(len));
    std::size_t got = 0;
    while (got < out.size()) {
      auto n = r->source_.read(out.subspan(got));
      if (!n) {
        // The source's own error is kept, since libxml2 only learns from -1 that the read failed.
        r->error_ = n.error();
        return -1;
      }
      if (*n == 0) break;
      got += *n;
    }
    r->fed_ += got;
    // Bounds the total handed to the parser, whatever the file's own size on disk.
    if (r->fed_ > r->limits_.max_xml_bytes) {
      r->error_ = too_large();
      return -1;
    }
    return static_cast<int>(got);
  }

  static void on_doctype(void* self, const xmlChar*, const xmlChar*, const xmlChar*) {
    static_cast<Reader*>(self)->stop(
        fail(Kind::bad_xml,
             "The database's contents declare a document type, which KeePass never writes; "
             "it was not read."));
  }

  static void on_start(void* self, const xmlChar* name, const xmlChar*, const xmlChar*, int,
                       const xmlChar**, int nb_attributes, int, const xmlChar** attributes) {
    auto* r = static_cast<Reader*>(self);
    if (r->error_) return;
    r->start(reinterpret_cast<const char*>(name), read_attrs(nb_attributes, attributes));
  }

  static void on_end(void* self, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* r = static_cast<Reader*>(self);
    if (r->error_) return;
    r->end();
  }

  static void on_text(void* self, const xmlChar* ch, int len) {
    auto* r = static_cast<Reader*>(self);
    if (r->error_ || !r->capture_ || len <= 0) return;
    const std::string_view t(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
    // Looks at the element that started the capture, not at the top of the stack, because a nested
    // child may be open while its text arrives. Attachment text goes straight to the decoder and
    // so is not held to the value limit below.
    if (r->stack_[r->capture_at_ - 1] == El::meta_binary) {
      if (auto res = r->binary_.text(t); !res) r->stop(res.error());
      return;
    }
    // The parser may deliver one value in several calls, so the limit applies to the sum and is
    // checked before appending.
    if (r->text_.size() + t.size() > r->limits_.max_value_bytes) {
      return r->stop(fail(Kind::too_large, "A value in the database is too large to import."));
    }
    r->text_ += t;
  }

  El classify(std::string_view n) {
    if (stack_.empty()) return El::file;
    // Marks an element as seen and tells whether it was the first. A second Meta or Root becomes
    // other, so it cannot overwrite what the first one set.
    auto once = [](bool& seen) {
      const bool first = !seen;
      seen = true;
      return first;
    };
    // Meaning depends on the direct parent alone: "Name" counts in a group but not in an entry,
    // and "Key" differs between String and Binary.
    switch (stack_.back()) {
      case El::file:
        if (n == "Meta" && once(meta_seen_)) return El::meta;
        if (n == "Root" && once(root_seen_)) return El::root;
        return El::other;
      case El::meta:
        if (n == "HeaderHash" && once(hash_seen_)) return El::header_hash;
        if (n == "RecycleBinEnabled" && once(bin_enabled_seen_)) return El::bin_enabled;
        if (n == "RecycleBinUUID" && once(bin_uuid_seen_)) return El::bin_uuid;
        if (n == "Binaries" && once(binaries_seen_)) return El::binaries;
        return El::other;
      case El::binaries:
        return n == "Binary" ? El::meta_binary : El::other;
      case El::root:
        return n == "Group" && once(root_group_seen_) ? El::group : El::other;
      case El::group:
        if (n == "UUID") return El::group_uuid;
        if (n == "Name") return El::group_name;
        if (n == "Group") return El::group;
        if (n == "Entry") return El::entry;
        return El::other;
      case El::entry:
        if (n == "UUID") return El::entry_uuid;
        if (n == "IconID") return El::icon;
        // The flag is all the model needs, so the element itself is still classified as other.
        if (n == "CustomIconUUID") entries_.back().entry.custom_icon = true;
        if (n == "Tags") return El::tags;
        if (n == "Times") return El::times;
        if (n == "String") return El::string;
        if (n == "Binary") return El::binary;
        // Only the live entry may have a history. Inside a version two entries are open, so a
        // nested History is skipped and entries_ never grows past two.
        if (n == "History" && entries_.size() == 1) return El::history;
        return El::other;
      case El::times:
        if (n == "CreationTime") return El::created;
        if (n == "LastModificationTime") return El::modified;
        if (n == "ExpiryTime") return El::expiry;
        if (n == "Expires") return El::expires;
        return El::other;
      case El::string:
        if (n == "Key") return El::key;
        if (n == "Value") return El::value;
        return El::other;
      case El::binary:
        if (n == "Key") return El::binary_key;
        if (n == "Value") return El::binary_value;
        return El::other;
      case El::history:
        return n == "Entry" ? El::entry : El::other;
      default:
        return El::other;
    }
  }

  void start(std::string_view name, const Attrs& a) {
    // Counts every open element, including skipped ones, so deep nesting in unknown parts is
    // bounded as well.
    if (stack_.size() >= limits_.max_group_depth + kDepthBeyondGroups) {
      return stop(fail(Kind::too_large, "The database's contents are nested too deeply."));
    }
    if (capture_) {
      // Text elements hold text; a value hidden inside another would put the
      // keystream out of step with the order KeePass wrote them in.
      if (a.protect) return stop(fail(Kind::bad_xml, "A protected value is malformed."));
      stack_.push_back(El::other);
      return;
    }
    if (stack_.empty() && name != "KeePassFile") return stop(unreadable());
    // Must come before the push, since classify() takes the top of the stack as the parent.
    const El e = classify(name);
    stack_.push_back(e);
    switch (e) {
      case El::file:
        file_seen_ = true;
        break;
      case El::group:
        // The check runs before the new group is added, so the root comes free: with a limit of 3,
        // the root and three levels below it pass, and a fourth level is refused.
        if (groups_.size() > limits_.max_group_depth) {
          return stop(fail(Kind::too_large, "The database's groups are nested too deeply."));
        }
        groups_.emplace_back();
        break;
      case El::entry:
        entries_.emplace_back();
        break;
      case El::times:
        // Expires and ExpiryTime can come in either order, so both are gathered here and combined
        // when Times closes.
        times_expires_ = false;
        times_expiry_.reset();
        break;
      case El::string:
        field_ = Field{};
        break;
      case El::value:
        field_.protect = a.protect || a.protect_in_memory;
        break;
      case El::binary:
        attachment_ = AttachmentRef{};
        has_ref_ = false;
        break;
      case El::binary_value:
        if (a.ref) {
          // A Ref that is not a number leaves has_ref_ false, and end() then refuses the
          // attachment.
          if (auto v = number(*a.ref)) {
            attachment_.binary = *v;
            has_ref_ = true;
          }
        }
        break;
      case El::meta_binary: {
        // The number is how entries refer to this attachment, so one without it cannot be matched
        // and ends the read.
        const auto id = a.id ? number(*a.id) : std::nullopt;
        if (!id) return stop(fail(Kind::bad_xml, "An attachment in the database has no number."));
        if (auto r = binary_.begin(*id, a.compressed, a.protect); !r) return stop(r.error());
        break;
      }
      default:
        break;
    }
    // A protected element is captured even when its kind is other, because its bytes must still
    // pass through the keystream.
    if (is_text(e) || a.protect) {
      capture_ = true;
      // Taken after the push, so end() recognises the closing tag by the same stack size and
      // ignores children closing in between.
      capture_at_ = stack_.size();
      capture_protected_ = a.protect;
      text_.clear();
    }
  }

  void end() {
    if (stack_.empty()) return;
    const El e = stack_.back();
    // Captured text is delivered before the element's own closing step, so a container finds all
    // its parts in place when it closes.
    if (capture_ && stack_.size() == capture_at_) {
      capture_ = false;
      if (e == El::meta_binary) {
        if (auto r = binary_.end(); !r) return stop(r.error());
      } else {
        text(e);
        if (error_) return;
      }
    }
    stack_.pop_back();
    switch (e) {
      case El::meta:
        // Decided only when Meta closes, as the two settings may come in any order. A missing
        // RecycleBinEnabled counts as enabled, and an all-zero UUID means there is no bin.
        if (bin_uuid_ && *bin_uuid_ != Uuid{} && (!bin_enabled_seen_ || bin_enabled_)) {
          doc_.recycle_bin = bin_uuid_;
        }
        break;
      case El::times:
        if (times_expires_) entries_.back().entry.expires = times_expiry_;
        break;
      case El::string:
        keep_field();
        break;
      case El::binary:
        if (!has_ref_) {
          return stop(fail(Kind::bad_xml, "An attachment has no binary reference."));
        }
        entries_.back().entry.attachments.push_back(std::move(attachment_));
        break;
      case El::entry:
        end_entry();
        break;
      case El::group: {
        // Moved out before the pop, which would otherwise destroy it. The outermost group becomes
        // the document's root even when empty; stage_group() later relies on having one.
        Group g = std::move(groups_.back());
        groups_.pop_back();
        if (groups_.empty()) {
          doc_.root = std::move(g);
          root_group_ = true;
        } else if (!g.entries.empty() || !g.groups.empty()) {
          // A group with nothing kept in it makes no folder; it is not held either.
          groups_.back().groups.push_back(std::move(g));
        }
        break;
      }
      default:
        break;
    }
  }

  // A text element has ended: its text, revealed when protected, goes to its place.
  void text(El e) {
    crypto::SecretString raw(text_.view());
    text_.clear();
    std::optional<crypto::SecretString> revealed;
    if (capture_protected_) {
      // Done before the switch, for every protected element, so the order of apply() calls follows
      // the order in the document.
      auto bytes = base64(raw.view());
      if (!bytes) return stop(fail(Kind::bad_xml, "A protected value is not valid base64."));
      stream_.apply(*bytes);
      revealed.emplace(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    switch (e) {
      case El::header_hash:
        // Compared only when the caller supplies a header hash; otherwise the element is read and
        // ignored.
        if (header_sha256_) {
          auto b = base64(raw.view());
          if (!b || b->size() != 32 || !std::equal(b->begin(), b->end(), header_sha256_->begin())) {
            return stop(fail(Kind::damaged,
                             "The database is damaged: its header does not match its checksum."));
          }
        }
        break;
      case El::bin_enabled:
        bin_enabled_ = raw.view() == "True";
        break;
      case El::bin_uuid:
        bin_uuid_ = uuid(raw.view());
        break;
      case El::group_uuid:
        if (auto u = uuid(raw.view())) groups_.back().uuid = *u;
        break;
      case El::group_name:
        groups_.back().name = raw.str();
        break;
      case El::entry_uuid:
        if (auto u = uuid(raw.view())) entries_.back().entry.uuid = *u;
        break;
      case El::icon:
        // Text that is no number gives 0, which stage_entry() takes as no special icon.
        entries_.back().entry.icon =
            static_cast<std::uint32_t>(std::strtoul(raw.str().c_str(), nullptr, 10));
        break;
      case El::tags:
        if (!split_tags(raw.view(), entries_.back())) {
          return stop(fail(Kind::too_large,
                           "An entry in the database has more tags than can be imported."));
        }
        break;
      case El::created:
        // An unreadable time becomes 0, and stage_entry() then sets no date from it.
        entries_.back().entry.created = time(raw.view()).value_or(0);
        break;
      case El::modified:
        entries_.back().entry.modified = time(raw.view()).value_or(0);
        break;
      case El::expiry:
        times_expiry_ = time(raw.view());
        break;
      case El::expires:
        times_expires_ = raw.view() == "True";
        break;
      case El::key:
        field_.key = raw.str();
        break;
      case El::value:
        field_.value = revealed ? std::move(*revealed) : std::move(raw);
        break;
      case El::binary_key:
        attachment_.name = raw.str();
        break;
      default:
        break;  // a protected value the model has no place for: revealed, to keep the stream in
                // step
    }
  }

  void keep_field() {
    OpenEntry& open = entries_.back();
    if (!field_.value.empty()) {
      // Any non-empty value, including a lone title, is enough to keep the entry.
      open.has_value = true;
      open.entry.fields.push_back(std::move(field_));
      return;
    }
    // An empty field keeps its name (a label the user made), once, for the
    // first few of an entry; beyond that it is an empty element, nothing more.
    if (field_.key.empty() || open.empty_fields++ >= kMaxEmptyFields) return;
    const auto& fields = open.entry.fields;
    // A linear search is affordable because the count above lets at most 64 empty fields of an
    // entry reach it; the 65th is dropped first.
    if (std::any_of(fields.begin(), fields.end(),
                    [&](const Field& f) { return f.key == field_.key; })) {
      return;
    }
    open.entry.fields.push_back(std::move(field_));
  }

  void end_entry() {
    OpenEntry open = std::move(entries_.back());
    entries_.pop_back();
    Entry& e = open.entry;
    // Tags, attachments or a kept history version are enough on their own, even with every field
    // empty.
    const bool kept =
        open.has_value || !e.attachments.empty() || !e.tags.empty() || !e.history.empty();
    if (!kept) {
      // Popping has already happened, so an empty stack means this was a live entry. Empty history
      // versions are dropped without being counted.
      if (entries_.empty()) ++doc_.empty_entries;
      return;
    }
    // History versions count too, and close before their owner: an entry with three kept versions
    // uses four of the allowance.
    if (++kept_entries_ > limits_.max_entries) {
      return stop(
          fail(Kind::too_large, "The database has more entries than can be imported at once (" +
                                    std::to_string(limits_.max_entries) + ")."));
    }
    // An entry still open is the owner, so this one was a version from its History; otherwise it
    // belongs to the innermost open group.
    if (!entries_.empty()) {
      entries_.back().entry.history.push_back(std::move(e));
    } else {
      groups_.back().entries.push_back(std::move(e));
    }
  }

  static bool split_tags(std::string_view s, OpenEntry& open) {
    std::size_t start = 0;
    // Allows start to equal the size, so "a;" ends with one empty piece, which is skipped. For "a,
    // b;a" the pieces are trimmed to a, b and a, and the repeat is left out.
    while (start <= s.size()) {
      std::size_t end = s.find_first_of(";,", start);
      if (end == std::string_view::npos) end = s.size();
      std::string_view t = s.substr(start, end - start);
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
      if (!t.empty() && !open.tags.contains(std::string(t))) {
        if (open.tags.size() >= kMaxTags) return false;
        // The set answers the duplicate check, while the entry's list keeps the order of the
        // document.
        open.tags.emplace(t);
        open.entry.tags.emplace_back(t);
      }
      start = end + 1;
    }
    return true;
  }

  Stream& source_;
  InnerStream& stream_;
  const Limits& limits_;
  // A reference to the caller's optional, like the members above it, so all of them must outlive
  // the reader.
  const std::optional<std::array<std::uint8_t, 32>>& header_sha256_;
  MetaBinary binary_;
  xmlParserCtxtPtr ctxt_ = nullptr;
  std::optional<KdbxError> error_;
  // Bytes taken from the source, by the parser and by the final drain together.
  std::uint64_t fed_ = 0;

  // One item per open element, outermost first; its size serves both as the depth and as the mark
  // for captures.
  std::vector<El> stack_;
  bool capture_ = false, capture_protected_ = false;
  std::size_t capture_at_ = 0;  // the stack's size when the captured element opened
  crypto::WipingText text_;

  bool file_seen_ = false, meta_seen_ = false, root_seen_ = false, root_group_seen_ = false;
  bool hash_seen_ = false, bin_enabled_seen_ = false, bin_uuid_seen_ = false,
       binaries_seen_ = false;
  bool bin_enabled_ = false;
  std::optional<Uuid> bin_uuid_;

  Document doc_;
  bool root_group_ = false;
  // The chain of open groups, root first. A finished group moves into the one before it.
  std::vector<Group> groups_;
  std::vector<OpenEntry> entries_;  // the entry, then one of its history versions
  std::size_t kept_entries_ = 0;
  // The String being read. One is enough, since a String inside another is classified as other.
  Field field_;
  AttachmentRef attachment_;
  bool has_ref_ = false;
  bool times_expires_ = false;
  std::optional<std::int64_t> times_expiry_;
};

}  // namespace

Result<Document> parse_xml(Stream& xml, InnerStream& stream, const Limits& limits, BinarySink& sink,
                           const std::optional<std::array<std::uint8_t, 32>>& header_sha256) {
  // Each document gets a fresh reader. Attachments reach the sink while the parse is still
  // running, so after a failure the sink may already hold some of them.
  auto reader = std::make_unique<Reader>(xml, stream, limits, sink, header_sha256);
  return reader->run();
}

}  // namespace wf::app::kdbx::detail

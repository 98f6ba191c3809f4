// The browser's signed requests, pending pairings, the pairing phrase and the
// address prefilter: everything of browser filling that needs no vault.
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "wf/app/browser.hpp"
#include "wf/crypto/generate.hpp"
#include "wf/vault/index.hpp"
#include "wf/vault/web_address.hpp"

namespace wf::app::browser {

namespace {

CommandError bad_request(std::string_view why) {
  return CommandError::record("bad_request", why);
}

// Strict decoder for keys and signatures: the text must be padded base64 of exactly N bytes. For N
// = 32 the length has to be 4 * (34 / 3) = 44 characters, for N = 64 it has to be 88.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view text) {
  // Base64 of N bytes has a fixed length; anything else cannot decode to N.
  if (text.size() != 4 * ((N + 2) / 3)) return std::nullopt;
  // Three spare bytes because text of the right length can still decode to more than N: 44
  // characters without padding give 33 bytes. They must fit here for the length check below to
  // refuse them.
  std::array<std::uint8_t, N + 3> out{};
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are passed as ignorable, so spaces and line breaks are not skipped. With an end
  // pointer given, libsodium reports success even when it stops early, hence the comparison with
  // the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != N || end != text.data() + text.size()) {
    return std::nullopt;
  }
  std::array<std::uint8_t, N> exact{};
  std::copy_n(out.begin(), N, exact.begin());
  return exact;
}

// The form add_pending gives its ids: 32 lower-case hex digits. Ids are compared as plain strings,
// so upper case is refused here and not folded.
bool is_hex_id(std::string_view s) {
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::optional<PublicKey> decode_public_key(std::string_view text) {
  return decode_exact<32>(text);
}

// The 32 key bytes become 44 characters and a terminating zero, which fit in the 64; the string is
// cut at that zero.
std::string encode_public_key(const PublicKey& key) {
  std::array<char, 64> out{};
  sodium_bin2base64(out.data(), out.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  return std::string(out.data());
}

// Takes the first eight bytes of the key's SHA-256 as four big-endian 16-bit numbers, each reduced
// to an index into the list. Bytes 1 and 2 make 258, which in a list of 100 words picks index 58.
// The same key and list give the same phrase on both sides; an empty list gives an empty phrase.
std::string pairing_phrase(const PublicKey& key, std::span<const std::string_view> words) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> hash{};
  crypto_hash_sha256(hash.data(), key.data(), key.size());
  std::string out;
  for (std::size_t i = 0; i < 4 && !words.empty(); ++i) {
    const std::size_t n = static_cast<std::size_t>(hash[2 * i]) << 8 | hash[2 * i + 1];
    if (!out.empty()) out += ' ';
    out += words[n % words.size()];
  }
  return out;
}

// The built-in list is split on the first call and kept for the rest of the process.
std::string pairing_phrase(const PublicKey& key) {
  static const std::vector<std::string_view> words =
      crypto::split_wordlist(crypto::wordlist_text());
  return pairing_phrase(key, words);
}

std::string_view to_string(PairState s) noexcept {
  switch (s) {
    case PairState::pending:
      return "pending";
    case PairState::paired:
      return "paired";
    case PairState::refused:
      return "refused";
  }
  // Reached for a value outside the enumerators; it reads as the state that grants nothing.
  return "refused";
}

// Checks run from cheap to stateful: shape, key lookup, signature, time, nonce. The nonce is noted
// last, so a request with a bad signature cannot use up room in another sender's nonce record.
// What comes back is taken from the signed payload and the key that verified it.
std::expected<Verified, CommandError> Gate::authenticate(const SignedRequest& request,
                                                         const std::vector<BrowserPairing>& paired,
                                                         std::int64_t now_ms) {
  auto sig = decode_exact<crypto_sign_BYTES>(request.sig);
  if (!sig) return std::unexpected(bad_request("the signature is not base64 of 64 bytes"));
  std::optional<PublicKey> given_key;
  if (!request.key.empty()) {
    given_key = decode_public_key(request.key);
    if (!given_key) return std::unexpected(bad_request("the key is not base64 of 32 bytes"));
  }
  auto doc = json::parse(request.payload);
  if (!doc || !doc->is_object()) {
    return std::unexpected(bad_request("the payload is not a JSON object"));
  }
  // These point into `doc`, which has to stay alive until the nonce and time are used at the end.
  const json::Value* cmd = doc->find("cmd");
  const json::Value* args = doc->find("args");
  const json::Value* ts = doc->find("ts");
  const json::Value* nonce = doc->find("nonce");
  if (cmd == nullptr || !cmd->is_string()) {
    return std::unexpected(bad_request("the payload needs a \"cmd\""));
  }
  if (args != nullptr && !args->is_null() && !args->is_object()) {
    return std::unexpected(bad_request("\"args\" must be an object"));
  }
  if (ts == nullptr || !ts->is_number()) {
    return std::unexpected(bad_request("the payload needs a time \"ts\""));
  }
  if (nonce == nullptr || !nonce->is_string() || nonce->as_string().size() < kMinNonce ||
      nonce->as_string().size() > kMaxNonce) {
    return std::unexpected(bad_request("the payload needs a nonce of 16 to 64 characters"));
  }

  Verified out;
  out.cmd = cmd->as_string();
  // Absent or null arguments become an empty object, so the command can look up members without a
  // check of its own.
  out.args = args != nullptr && args->is_object() ? *args : json::Value(json::Object{});
  std::string who;  // whose nonces these are
  // The one command verified with a key the request itself brings. The signature then proves that
  // the sender holds the private key, not that anyone has accepted it.
  if (out.cmd == "pair_start") {
    if (!given_key || !request.pairing.empty()) {
      return std::unexpected(bad_request("pair_start takes a key and no pairing"));
    }
    out.key = *given_key;
    // The prefix keeps these owners apart from pairing ids, which are hex digits only, and
    // nonces_kept tells the two kinds apart by it.
    who = "key:" + request.key;
  } else {
    if (!is_hex_id(request.pairing)) return std::unexpected(bad_request("a pairing id is needed"));
    auto found = std::find_if(paired.begin(), paired.end(),
                              [&](const BrowserPairing& p) { return p.id == request.pairing; });
    std::optional<PublicKey> key;
    if (found != paired.end()) {
      key = decode_public_key(found->public_key);
      out.name = found->name;
      // This sets the larger or smaller nonce cap below and tells the caller that the pairing is a
      // confirmed one.
      out.paired = true;
    } else if (out.cmd == "pair_status") {
      // A pairing that is not confirmed may ask for its status and nothing else. Its state is not
      // looked at, so a refused browser can still learn of the refusal. The lock ends with this
      // block; the signature is verified without it.
      std::lock_guard lk(mu_);
      if (auto p = pending_.find(request.pairing); p != pending_.end()) {
        key = p->second.key;
        out.name = p->second.name;
      }
    }
    // A key sent along with a pairing id has to be the stored one. An unknown id and a wrong key
    // get the same answer.
    if (!key || (given_key && *given_key != *key)) {
      return std::unexpected(
          CommandError::record("unpaired", "This browser is not paired with Wrenfold."));
    }
    out.key = *key;
    out.pairing = request.pairing;
    who = request.pairing;
  }

  // The signature covers the prefix and then the payload's bytes as received, not the parsed JSON
  // written out again. A signature over the payload alone does not verify.
  std::string signed_text(kSignedPrefix);
  signed_text += request.payload;
  const bool valid = crypto_sign_verify_detached(
                         sig->data(), reinterpret_cast<const unsigned char*>(signed_text.data()),
                         signed_text.size(), out.key.data()) == 0;
  sodium_memzero(signed_text.data(), signed_text.size());
  if (!valid) {
    return std::unexpected(
        CommandError::record("bad_signature", "The request's signature is not valid."));
  }

  const double t = ts->as_double();
  const double skew = t - static_cast<double>(now_ms);
  // Written as a negated range so that NaN, for which both comparisons are false, is refused. The
  // bound also makes the later cast of the time to an integer well defined.
  if (!(skew <= static_cast<double>(kMaxSkewMs) && skew >= -static_cast<double>(kMaxSkewMs))) {
    return std::unexpected(CommandError::record(
        "replayed", "The request's time is too far from this computer's clock."));
  }
  // Looking up the nonce and storing it happen under one lock, so of two copies arriving together
  // just one gets through.
  std::lock_guard lk(mu_);
  const std::size_t cap = out.paired ? kMaxNonces : kMaxPairingNonces;
  if (!note_nonce(who, cap, nonce->as_string(), static_cast<std::int64_t>(t), now_ms, paired)) {
    return std::unexpected(CommandError::record("replayed", "The request was seen before."));
  }
  return out;
}

// The digest's first bytes serve as the hash, since a cryptographic digest is already evenly
// spread.
std::size_t Gate::DigestHash::operator()(const Digest& d) const noexcept {
  std::size_t h = 0;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

// Every nonce seen in the window is held, up to `cap`: a replay is refused by
// its nonce while its time is in the window, and by its time after. Past the
// cap the earliest received goes, and the floor rises to its time, so that it
// cannot come back; an honest request is newer than that.
bool Gate::nonces_kept(const std::string& who, const std::vector<BrowserPairing>& paired) const {
  // The owner is a key that sent pair_start: its nonces matter while a pairing with that key still
  // waits for the user.
  if (who.starts_with("key:")) {
    const auto key = decode_public_key(std::string_view(who).substr(4));
    return key && std::any_of(pending_.begin(), pending_.end(), [&](const auto& p) {
             return p.second.state == PairState::pending && p.second.key == *key;
           });
  }
  // The owner is a pairing id: it counts while it is pending, refused ones included, or confirmed
  // in the settings.
  return pending_.contains(who) ||
         std::any_of(paired.begin(), paired.end(), [&](const auto& p) { return p.id == who; });
}

// Records a nonce for its owner and returns true, or returns false for a replay. The caller must
// hold mu_. Old owners are cleared first, then this owner's old nonces, and then the new one is
// judged.
bool Gate::note_nonce(const std::string& who, std::size_t cap, const std::string& nonce,
                      std::int64_t ts, std::int64_t now_ms,
                      const std::vector<BrowserPairing>& paired) {
  // Each key that starts a pairing has its own entry: those whose last
  // request is out of the window go, or starting pairings would grow this without end.
  if (seen_.size() > kMaxPending * 8) {
    std::erase_if(seen_, [&](const auto& s) {
      return s.second.order.empty() || s.second.order.back().received_ms < now_ms - kNonceKeepMs;
    });
  }
  // A flood of fresh keys inside the window: the entries of keys that neither
  // pair nor wait for an answer are few, the oldest going first. A replay of
  // one of their pair_starts can only ask the user again.
  if (!seen_.contains(who)) {
    std::vector<std::map<std::string, Seen>::iterator> strangers;
    for (auto it = seen_.begin(); it != seen_.end(); ++it) {
      if (!nonces_kept(it->first, paired)) strangers.push_back(it);
    }
    if (strangers.size() >= kMaxStrangerNonceOwners) {
      // An owner without any nonces sorts as the oldest and goes first.
      auto last_seen = [](const Seen& s) {
        return s.order.empty() ? INT64_MIN : s.order.back().received_ms;
      };
      std::sort(strangers.begin(), strangers.end(), [&](const auto& a, const auto& b) {
        return last_seen(a->second) < last_seen(b->second);
      });
      // The extra one makes room for the entry about to be created: with the limit at 10 and 10
      // strangers held, one goes and nine stay.
      const std::size_t excess = strangers.size() - kMaxStrangerNonceOwners + 1;
      // Erasing from a std::map leaves iterators to its other elements valid, so the collected
      // ones can be used in turn.
      for (std::size_t i = 0; i < excess; ++i) seen_.erase(strangers[i]);
    }
  }
  // Taken after the erasures above, since the sweep may have removed this very owner's entry.
  Seen& seen = seen_[who];
  // Age is measured by arrival, the order in which entries were appended, so the oldest is in
  // front. An arrival time far ahead of now means the clock was set back; without the second test
  // such an entry would stay too long.
  while (!seen.order.empty() && (seen.order.front().received_ms < now_ms - kNonceKeepMs ||
                                 seen.order.front().received_ms > now_ms + kNonceKeepMs)) {
    seen.digests.erase(seen.order.front().digest);
    seen.order.pop_front();
  }
  if (ts <= seen.floor_ts) return false;
  Digest digest{};
  // Hashing gives each held nonce the same size, whatever its length.
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size(), nullptr,
                     0);
  if (seen.digests.contains(digest)) return false;
  while (seen.order.size() >= cap) {
    // With a cap of 3 and times 100, 105 and 110 held, a new request drops the first and the floor
    // becomes 100. Its replay is then refused by the floor, though its digest is gone. The maximum
    // is needed because arrival order need not be time order.
    seen.floor_ts = std::max(seen.floor_ts, seen.order.front().ts);
    seen.digests.erase(seen.order.front().digest);
    seen.order.pop_front();
  }
  // The set and the queue must change together: a digest left in one alone would be refused for
  // good or forgotten early.
  seen.digests.insert(digest);
  seen.order.push_back(Held{digest, now_ms, ts});
  return true;
}

// Counts for an owner name as note_nonce uses it. It looks up with find, because indexing would
// create an entry for an unknown owner.
std::size_t Gate::nonces_held(const std::string& pairing) {
  std::lock_guard lk(mu_);
  auto it = seen_.find(pairing);
  return it == seen_.end() ? 0 : it->second.order.size();
}

// Starts a pairing under a random id and returns the id. Making room here is what bounds the map:
// entries past their time go whatever their state, then the earliest started, even if the user has
// not answered yet.
std::optional<std::string> Gate::add_pending(std::string name, const PublicKey& key,
                                             std::int64_t now_ms) {
  std::array<std::uint8_t, 16> raw{};
  randombytes_buf(raw.data(), raw.size());
  std::string id(32, '0');
  constexpr std::string_view kHex = "0123456789abcdef";
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // High half first: byte 0xA7 becomes the characters a and 7.
    id[2 * i] = kHex[raw[i] >> 4];
    id[2 * i + 1] = kHex[raw[i] & 15];
  }
  std::lock_guard lk(mu_);
  std::erase_if(pending_, [&](const auto& p) { return now_ms - p.second.started_ms > kPendingMs; });
  while (pending_.size() >= kMaxPending) {
    auto oldest = std::min_element(
        pending_.begin(), pending_.end(),
        [](const auto& a, const auto& b) { return a.second.started_ms < b.second.started_ms; });
    pending_.erase(oldest);
  }
  pending_[id] = Pending{std::move(name), key, now_ms, PairState::pending};
  return id;
}

// Applies the user's answer once. An answer that comes after the pairing expired or was dropped
// finds nothing pending and changes nothing.
void Gate::settle(const std::string& id, bool paired) {
  std::lock_guard lk(mu_);
  auto p = pending_.find(id);
  if (p == pending_.end() || p->second.state != PairState::pending) return;
  // A confirmed pairing lives in the settings from now on; kept here too, it
  // would outlive its removal there.
  if (paired) {
    pending_.erase(p);
  } else {
    // Kept and not erased, so that pair_status can still report the refusal; add_pending clears it
    // away later.
    p->second.state = PairState::refused;
  }
}

// Turns overdue pairings into refused ones without erasing them, and returns whether any changed.
// An age of exactly kPendingMs is still in time.
bool Gate::expire_pending(std::int64_t now_ms) {
  std::lock_guard lk(mu_);
  bool any = false;
  for (auto& [id, p] : pending_) {
    if (p.state == PairState::pending && now_ms - p.started_ms > kPendingMs) {
      p.state = PairState::refused;
      any = true;
    }
  }
  return any;
}

std::size_t Gate::nonce_owners() {
  std::lock_guard lk(mu_);
  return seen_.size();
}

// Applies the time limit itself, so the answer is right even if expire_pending has not run. A
// confirmed pairing is no longer here and gives nullopt, like an unknown id.
std::optional<PairState> Gate::pending_state(const std::string& id, std::int64_t now_ms) {
  std::lock_guard lk(mu_);
  auto p = pending_.find(id);
  if (p == pending_.end()) return std::nullopt;
  if (p->second.state == PairState::pending && now_ms - p->second.started_ms > kPendingMs) {
    p->second.state = PairState::refused;
  }
  return p->second.state;
}

// Gives a copy of an item's kept addresses, or nullopt when they must be read again: after a lock,
// for an unknown item, or when the item's update time differs. This cache has a mutex of its own,
// apart from the one for pairings and nonces.
std::optional<std::vector<std::string>> Gate::addresses(const std::string& id,
                                                        std::int64_t updated_at,
                                                        std::uint64_t lock_count) {
  std::lock_guard lk(addresses_mu_);
  if (lock_count != addresses_lock_count_) return std::nullopt;
  auto it = addresses_.find(id);
  if (it == addresses_.end() || it->second.updated_at != updated_at) return std::nullopt;
  return it->second.urls;
}

void Gate::keep_addresses(const std::string& id, std::int64_t updated_at, std::uint64_t lock_count,
                          std::vector<std::string> urls) {
  std::lock_guard lk(addresses_mu_);
  if (lock_count != addresses_lock_count_) {
    // The first store under a new lock count drops what was kept under the old one, so the single
    // count holds for the whole map.
    addresses_.clear();
    addresses_lock_count_ = lock_count;
  }
  addresses_[id] = Addresses{updated_at, std::move(urls)};
}

void Gate::forget_addresses() {
  std::lock_guard lk(addresses_mu_);
  addresses_.clear();
}

namespace {

bool web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

// True for the domain itself and names below it. For example.com, a.example.com has a dot at index
// 13 - 11 - 1 = 1 and passes; badexample.com has a d at index 2 and fails. The size test must come
// first, or the index would wrap below zero.
bool host_within(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

}  // namespace

// Gives nullopt for an address that does not parse, has another scheme or has no host, so such an
// item matches no page.
std::optional<std::string> web_host(std::string_view url) {
  auto a = vault::parse_saved_address(url);
  if (!a || !web_scheme(a->scheme) || a->host.empty()) return std::nullopt;
  return std::move(a->host);
}

// Checks the domain a request claims against the host in the page's address: it must be that host
// or a parent of it, so it cannot widen the match to an unrelated site.
std::expected<Page, CommandError> read_page(std::string_view url, std::string_view domain) {
  auto a = vault::parse_web_address(url);
  if (!a || !web_scheme(a->scheme) || a->host.empty()) {
    return std::unexpected(bad_request("the page's address must be an http or https address"));
  }
  // Lower-cased and without trailing dots, Example.com. becomes example.com. An empty domain is
  // accepted and limits matching to the exact host.
  Page page{a->host, vault::lower_case(domain), vault::origin_of(*a)};
  while (!page.domain.empty() && page.domain.back() == '.') page.domain.pop_back();
  if (!page.domain.empty() && !host_within(page.host, page.domain)) {
    return std::unexpected(bad_request("the domain is not the page's"));
  }
  return page;
}

bool matches_page(std::string_view item_url, const Page& page) {
  auto host = web_host(item_url);
  if (!host) return false;
  if (*host == page.host) return true;
  return !page.domain.empty() && host_within(*host, page.domain);
}

}  // namespace wf::app::browser

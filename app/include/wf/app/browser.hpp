// Browser filling: a paired browser extension reaches the vault through the
// control socket's `browser` command (by way of wrenfold-browser-host). Every
// request is signed with the extension's Ed25519 key; the pairing, confirmed
// once in the window, is what allows it, so no request asks again.
//
// A request's args are {pairing, key, payload, sig}. The signature covers
// kSignedPrefix + payload; the payload is {"cmd", "args", "ts", "nonce"}.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "wf/app/errors.hpp"
#include "wf/app/settings.hpp"
#include "wf/json.hpp"

namespace wf::app::browser {

inline constexpr std::string_view kSignedPrefix = "wrenfold-browser-v1\n";
// A request's time may differ from ours by this much either way.
inline constexpr std::int64_t kMaxSkewMs = 120'000;
// Nonces are remembered this long: past it their requests fall outside the window anyway.
inline constexpr std::int64_t kNonceKeepMs = 240'000;
// Nonces held per confirmed pairing: 64 requests a second for the whole window,
// above the extension's busiest honest use (a page of frames asking at once).
// Beyond it the oldest go, and no request as old as those is accepted again.
inline constexpr std::size_t kMaxNonces = 16'384;
// Per key that is still pairing: pair_start and a poll a second.
inline constexpr std::size_t kMaxPairingNonces = 1'024;
// Keys and pairings neither pending nor paired whose nonces are still held:
// each pair_start with a fresh key adds one; past this the oldest go.
inline constexpr std::size_t kMaxStrangerNonceOwners = 64;
inline constexpr std::size_t kMinNonce = 16;
inline constexpr std::size_t kMaxNonce = 64;
// An unanswered pairing ends as refused after this long.
inline constexpr std::int64_t kPendingMs = 5 * 60'000;
inline constexpr std::size_t kMaxPending = 8;
inline constexpr std::size_t kMaxNameChars = 100;
inline constexpr std::size_t kMaxSearch = 50;

using PublicKey = std::array<std::uint8_t, 32>;

// Standard base64 with padding (what btoa gives); nothing else, no other size.
std::optional<PublicKey> decode_public_key(std::string_view text);
std::string encode_public_key(const PublicKey& key);

// Four words of the passphrase list chosen by SHA-256 of the key: word i is the
// big-endian uint16 of hash bytes 2i, 2i+1, modulo the list's length. The
// extension shows the same words, so the user can tell it is the same key.
std::string pairing_phrase(const PublicKey& key);
std::string pairing_phrase(const PublicKey& key, std::span<const std::string_view> words);

// The signed request as the control command receives it.
struct SignedRequest {
  std::string pairing;
  std::string key;
  std::string payload;
  std::string sig;
};

// A request whose signature, time and nonce passed.
struct Verified {
  std::string cmd;
  json::Value args;     // an object
  std::string pairing;  // the pairing's id (a pending one's for pair_status)
  std::string name;     // the pairing's name ("" for pair_start)
  PublicKey key{};
  bool paired = false;  // false: pair_start, or pair_status of a pending pairing
};

enum class PairState { pending, paired, refused };
std::string_view to_string(PairState s) noexcept;

// What the app remembers between requests: pending pairings and recent nonces.
// Held in memory only; thread-safe.
class Gate {
 public:
  // Checks in this order: sizes and JSON (bad_request), the pairing
  // (unpaired), the signature (bad_signature), then time and nonce (replayed).
  // A nonce counts as seen only once the signature holds.
  std::expected<Verified, CommandError> authenticate(const SignedRequest& request,
                                                     const std::vector<BrowserPairing>& paired,
                                                     std::int64_t now_ms);

  // A new pending pairing; answers its id (32 hex digits), or none when the
  // random source failed. The oldest of too many pending ones is refused.
  std::optional<std::string> add_pending(std::string name, const PublicKey& key,
                                         std::int64_t now_ms);
  // The answer to the pairing dialog; a pairing already ended keeps its state.
  void settle(const std::string& id, bool paired);
  // A pending pairing's state (refused once it has waited too long); none when unknown.
  std::optional<PairState> pending_state(const std::string& id, std::int64_t now_ms);
  // Refuses the pending pairings that have waited too long; true when any was.
  bool expire_pending(std::int64_t now_ms);

  // The address fields of login records, by item id, each as of the entry's
  // updated_at it was read at: matching a page need not open every record on
  // each request. Kept for one unlock (lock_count) and emptied at the lock.
  std::optional<std::vector<std::string>> addresses(const std::string& id, std::int64_t updated_at,
                                                    std::uint64_t lock_count);
  void keep_addresses(const std::string& id, std::int64_t updated_at, std::uint64_t lock_count,
                      std::vector<std::string> urls);
  void forget_addresses();

  // How many nonces are held for a pairing (the memory bound, for tests).
  std::size_t nonces_held(const std::string& pairing);
  // How many keys and pairings have nonces held (the memory bound, for tests).
  std::size_t nonce_owners();

 private:
  struct Pending {
    std::string name;
    PublicKey key{};
    std::int64_t started_ms = 0;
    PairState state = PairState::pending;
  };
  // A nonce is held as a 128-bit digest: the set stays small and of fixed-size
  // entries whatever length the nonces have.
  using Digest = std::array<std::uint8_t, 16>;
  struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept;
  };
  struct Held {
    Digest digest{};
    std::int64_t received_ms = 0;
    std::int64_t ts = 0;
  };
  struct Seen {
    std::deque<Held> order;  // by arrival
    std::unordered_set<Digest, DigestHash> digests;
    std::int64_t floor_ts = INT64_MIN;  // requests at or before this ts are refused
  };
  bool note_nonce(const std::string& who, std::size_t cap, const std::string& nonce,
                  std::int64_t ts, std::int64_t now_ms,
                  const std::vector<BrowserPairing>& paired);  // under mu_
  // Whether `who`'s nonces belong to a pending or paired browser.
  bool nonces_kept(const std::string& who, const std::vector<BrowserPairing>& paired) const;

  std::mutex mu_;
  std::map<std::string, Pending> pending_;
  std::map<std::string, Seen> seen_;
  struct Addresses {
    std::int64_t updated_at = 0;
    std::vector<std::string> urls;
  };
  std::mutex addresses_mu_;
  std::uint64_t addresses_lock_count_ = 0;
  std::map<std::string, Addresses> addresses_;
};

// The page a request is for: its host (lower case, no port, IPv6 without
// brackets) and the registrable domain the extension computed ("" for IPs,
// localhost and hosts without a public suffix). The domain must be the host or
// a suffix of it at a dot.
struct Page {
  std::string host;
  std::string domain;
  std::string origin;  // "scheme://host[:port]/", what a new login keeps
};
// http and https only; anything else is bad_request.
std::expected<Page, CommandError> read_page(std::string_view url, std::string_view domain);

// The host of an http(s) address as the browser reads it (wf/vault/web_address.hpp);
// none for other schemes or no host. A value without "scheme://" ("github.com/login")
// is taken as https, as people type them and as the extension reads them.
std::optional<std::string> web_host(std::string_view url);

// The coarse prefilter: an item address matches when its host equals the
// page's host or the page's domain, or ends with "." + domain. The extension
// does the exact matching and the order.
bool matches_page(std::string_view item_url, const Page& page);

}  // namespace wf::app::browser

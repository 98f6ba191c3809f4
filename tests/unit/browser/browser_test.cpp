/*
 * Drives the browser gate through signed requests, then checks the pairing phrase, page matching
 * and message framing. For the gate, payload() builds a JSON text with a time and a nonce, a
 * Signer signs it, and authenticate() answers with the key it accepted or an error code. A Gate
 * keeps nonces, pending pairings and addresses between calls, so the order of calls inside a test
 * matters: a replay exists only after the first request was served. The time is always passed in
 * as an argument, so no test waits for a clock.
 */
#include "wf/app/browser.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framing.hpp"
#include "wf/app/control.hpp"

namespace wf::app::browser {
namespace {

// Milliseconds, the unit of ts and of kMaxSkewMs and kPendingMs, which are added to it directly.
constexpr std::int64_t kNow = 1'800'000'000'000;

// An extension's key pair from a fixed seed.
struct Signer {
  PublicKey pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  // The seed is one byte repeated, so equal fills give the same key pair on every run and
  // different fills stand for different browsers.
  explicit Signer(std::uint8_t fill) {
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed;
    seed.fill(fill);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  }
  std::string sign(std::string_view payload) const {
    // The signature covers the prefix followed by the payload, so a signature over the bare
    // payload would not verify.
    std::string text = std::string(kSignedPrefix) + std::string(payload);
    std::array<std::uint8_t, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const std::uint8_t*>(text.data()),
                         text.size(), sk.data());
    // 64 signature bytes become 88 base64 characters and a terminating zero, which fits in 128;
    // the zero is also what ends the string returned below.
    std::array<char, 128> out{};
    sodium_bin2base64(out.data(), out.size(), sig.data(), sig.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return out.data();
  }
};

// The text is joined without JSON escaping, so cmd and nonce must hold no quotes, backslashes or
// control characters. The result must also be signed byte for byte as it is sent.
std::string payload(std::string_view cmd, std::int64_t ts, std::string_view nonce) {
  return R"({"cmd":")" + std::string(cmd) + R"(","args":{},"ts":)" + std::to_string(ts) +
         R"(,"nonce":")" + std::string(nonce) + "\"}";
}

// Ids are 32 characters long. A well-formed id that nobody holds gives "unpaired", while a
// malformed one such as "aa" gives "bad_request".
const std::string kPairA(32, 'a');
const std::string kPairB(32, 'b');

TEST(BrowserAuth, RefusesWhatIsNotThePairingsOwnFreshRequest) {
  const Signer a(1), b(2);
  const std::vector<BrowserPairing> paired = {
      {kPairA, "A", encode_public_key(a.pk), 0, 0},
      {kPairB, "B", encode_public_key(b.pk), 0, 0},
  };
  const std::string nonce = "0123456789abcdef";
  const std::string good = payload("status", kNow, nonce);
  struct Case {
    const char* name;
    SignedRequest request;
    std::string code;  // empty: accepted
  };
  // Signed as "status" but sent as "statuz": still valid JSON of the same length, so only the
  // signature can give it away.
  std::string altered = good;
  altered.replace(altered.find("status"), 6, "statuz");
  std::string bad_sig = a.sign(good);
  // Swapping one letter of the base64 alphabet for another keeps the text decodable, so the case
  // reaches the signature check instead of failing as "bad_request".
  bad_sig[5] = bad_sig[5] == 'A' ? 'B' : 'A';
  // Each of these has a nonce of its own, so a refusal can only come from the time. One
  // millisecond past kMaxSkewMs is refused on either side; exactly kMaxSkewMs, as in edge, is
  // still accepted.
  const std::string too_old = payload("status", kNow - kMaxSkewMs - 1, "old-nonce-0000001");
  const std::string too_new = payload("status", kNow + kMaxSkewMs + 1, "new-nonce-0000001");
  const std::string edge = payload("status", kNow - kMaxSkewMs, "edge-nonce-000001");
  // Rows depend on those before them. The first spends the nonce for pairing A; pairing B may
  // still use it, because nonces are kept per pairing. The altered rows carry that spent nonce
  // too, yet expect "bad_signature", so the signature must be judged before the replay. The length
  // cases are valid base64 of the wrong size: 84 characters decode to 63 bytes, one short of a
  // signature, and 42 letters with "==" decode to 31, one short of a key.
  const Case cases[] = {
      {"good", {kPairA, "", good, a.sign(good)}, ""},
      {"the same nonce again", {kPairA, "", good, a.sign(good)}, "replayed"},
      {"the same nonce, another pairing", {kPairB, "", good, b.sign(good)}, ""},
      {"ts too old", {kPairA, "", too_old, a.sign(too_old)}, "replayed"},
      {"ts too new", {kPairA, "", too_new, a.sign(too_new)}, "replayed"},
      {"ts at the window's edge", {kPairA, "", edge, a.sign(edge)}, ""},
      {"altered payload", {kPairA, "", altered, a.sign(good)}, "bad_signature"},
      {"altered signature", {kPairA, "", good, bad_sig}, "bad_signature"},
      {"another pairing's key",
       {kPairA, "", payload("status", kNow, "x-nonce-00000001"),
        b.sign(payload("status", kNow, "x-nonce-00000001"))},
       "bad_signature"},
      {"unknown pairing", {std::string(32, 'c'), "", good, a.sign(good)}, "unpaired"},
      {"key not the pairing's", {kPairA, encode_public_key(b.pk), good, a.sign(good)}, "unpaired"},
      {"pairing not an id", {"aa", "", good, a.sign(good)}, "bad_request"},
      {"signature not base64", {kPairA, "", good, "!!" + a.sign(good).substr(2)}, "bad_request"},
      {"signature too short", {kPairA, "", good, a.sign(good).substr(0, 84)}, "bad_request"},
      {"key of 31 bytes", {kPairA, std::string(42, 'A') + "==", good, a.sign(good)}, "bad_request"},
      {"payload not JSON", {kPairA, "", "{", a.sign("{")}, "bad_request"},
      {"nonce too short",
       {kPairA, "", payload("status", kNow, "short"), a.sign(payload("status", kNow, "short"))},
       "bad_request"},
      {"nonce too long",
       {kPairA, "", payload("status", kNow, std::string(65, 'n')),
        a.sign(payload("status", kNow, std::string(65, 'n')))},
       "bad_request"},
      {"ts not a number",
       {kPairA, "", R"({"cmd":"status","ts":"1","nonce":"0123456789abcdefg"})",
        a.sign(R"({"cmd":"status","ts":"1","nonce":"0123456789abcdefg"})")},
       "bad_request"},
  };
  Gate gate;  // one gate: the cases run in order, as requests would
  for (const Case& c : cases) {
    auto r = gate.authenticate(c.request, paired, kNow);
    if (c.code.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().code();
    } else {
      // Must stop the test here, since an accepted request has no error to read on the next line.
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().code(), c.code) << c.name;
    }
  }
}

TEST(BrowserAuth, PairStartIsSignedByTheKeyItOffers) {
  const Signer a(1), b(2);
  Gate gate;
  const std::string p = payload("pair_start", kNow, "pair-nonce-000001");
  // No pairing id and an empty list of pairings: the only key to verify with is the one in the
  // request itself, so success proves no more than that the sender holds it.
  auto ok = gate.authenticate({"", encode_public_key(a.pk), p, a.sign(p)}, {}, kNow);
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->paired);
  EXPECT_EQ(ok->key, a.pk);
  const std::string q = payload("pair_start", kNow, "pair-nonce-000002");
  // The offered key is a's but b signed, so nobody can start a pairing with a key they do not
  // hold.
  EXPECT_EQ(gate.authenticate({"", encode_public_key(a.pk), q, b.sign(q)}, {}, kNow).error().code(),
            "bad_signature");
  EXPECT_EQ(gate.authenticate({"", "", q, a.sign(q)}, {}, kNow).error().code(), "bad_request");

  // A pending pairing answers pair_status only, with the key it started with.
  auto id = gate.add_pending("A", a.pk, kNow);
  ASSERT_TRUE(id.has_value());
  const std::string s = payload("pair_status", kNow, "pair-nonce-000003");
  // The key field may stay empty here, because the id returned by add_pending already leads to the
  // key.
  EXPECT_TRUE(gate.authenticate({*id, "", s, a.sign(s)}, {}, kNow).has_value());
  EXPECT_EQ(gate.pending_state(*id, kNow), PairState::pending);
  // One millisecond past its lifetime a pending pairing reads as refused, without any call having
  // refused it.
  EXPECT_EQ(gate.pending_state(*id, kNow + kPendingMs + 1), PairState::refused);
  const std::string t = payload("status", kNow, "pair-nonce-000004");
  EXPECT_EQ(gate.authenticate({*id, "", t, a.sign(t)}, {}, kNow).error().code(), "unpaired");
}

// Each pair_start with a fresh key holds its nonces for a while; a flood of
// fresh keys keeps only a few such keys', while a paired browser's and a
// pending pairing's nonces all stay, so their replays are still refused.
TEST(BrowserAuth, AFloodOfFreshKeysHoldsFewNoncesAndKeepsThePairedOnes) {
  const Signer a(1), waiting(2);
  const std::vector<BrowserPairing> paired = {{kPairA, "A", encode_public_key(a.pk), 0, 0}};
  Gate gate;
  const std::string used = payload("status", kNow, "paired-nonce-0001");
  ASSERT_TRUE(gate.authenticate({kPairA, "", used, a.sign(used)}, paired, kNow).has_value());
  const std::string start = payload("pair_start", kNow, "pending-nonce-001");
  // Kept whole so that the very same bytes can be sent again after the flood.
  const SignedRequest started{"", encode_public_key(waiting.pk), start, waiting.sign(start)};
  ASSERT_TRUE(gate.authenticate(started, paired, kNow).has_value());
  // The nonce was spent while this key was still a stranger's; becoming pending afterwards must
  // protect it from being pushed out.
  ASSERT_TRUE(gate.add_pending("W", waiting.pk, kNow).has_value());

  for (int i = 0; i < 200; ++i) {
    // Fills run from 10 to 209, which fits a byte and never meets the fills 1 and 2 used above, so
    // each round is a new key.
    const Signer fresh(static_cast<std::uint8_t>(10 + i));
    const std::string p =
        payload("pair_start", kNow + i, "fresh-nonce-" + std::to_string(10000 + i));
    ASSERT_TRUE(
        gate.authenticate({"", encode_public_key(fresh.pk), p, fresh.sign(p)}, paired, kNow + i)
            .has_value())
        << i;
  }
  // The two extra owners are the paired browser and the pending key, which do not count against
  // the strangers' limit.
  EXPECT_LE(gate.nonce_owners(), kMaxStrangerNonceOwners + 2);
  // 300 ms later the time alone would still be accepted, so the refusal has to come from what the
  // gate remembered.
  EXPECT_EQ(gate.authenticate({kPairA, "", used, a.sign(used)}, paired, kNow + 300).error().code(),
            "replayed");
  EXPECT_EQ(gate.authenticate(started, paired, kNow + 300).error().code(), "replayed");
  EXPECT_EQ(gate.nonces_held(kPairA), 1u);
}

TEST(BrowserAuth, AFloodOfNoncesStillRefusesEveryReplay) {
  const Signer a(1);
  const std::vector<BrowserPairing> paired = {{kPairA, "A", encode_public_key(a.pk), 0, 0}};
  Gate gate;
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < kMaxNonces + 10; ++i) {
    // Times rise by 1 ms per request from kNow - 1000. Ten more are sent than can be held, so the
    // oldest must go, yet later ones are still served because their times are newer than those
    // forgotten.
    const std::string p = payload("status", kNow - 1000 + static_cast<std::int64_t>(i),
                                  "flood-nonce-" + std::to_string(100000 + i));
    ASSERT_TRUE(gate.authenticate({kPairA, "", p, a.sign(p)}, paired, kNow).has_value()) << i;
    sent.push_back(p);
  }
  // The earliest requests can no longer be refused by a held nonce; their times have to do it.
  for (const std::string& p : sent) {
    EXPECT_EQ(gate.authenticate({kPairA, "", p, a.sign(p)}, paired, kNow).error().code(),
              "replayed");
  }
}

// Fifty requests a second for five minutes, in bursts of five that carry the
// same millisecond (frames of one page asking at once), from a browser whose
// clock is a little behind: every one is served, what is held stays bounded,
// and a replay of any of them is still refused.
TEST(BrowserAuth, FiftyRequestsASecondForFiveMinutesAreAllServed) {
  const Signer a(1);
  const std::vector<BrowserPairing> paired = {{kPairA, "A", encode_public_key(a.pk), 0, 0}};
  Gate gate;
  std::vector<std::string> sent;
  std::size_t refused = 0, most_held = 0;
  std::int64_t now = kNow;
  // 3000 bursts 100 ms apart make 300 seconds, and five requests in each make 15,000, or 50 a
  // second.
  for (int burst = 0; burst < 5 * 60 * 10; ++burst, now += 100) {
    const std::int64_t ts = now - 1500;
    for (int k = 0; k < 5; ++k) {
      const std::string p =
          payload("status", ts, "honest-nonce-" + std::to_string(sent.size() + 100000));
      if (!gate.authenticate({kPairA, "", p, a.sign(p)}, paired, now)) ++refused;
      sent.push_back(p);
    }
    // Taken after each burst, because the number held can fall again as old nonces leave the time
    // window.
    most_held = std::max(most_held, gate.nonces_held(kPairA));
  }
  EXPECT_EQ(sent.size(), 15'000u);
  EXPECT_EQ(refused, 0u);
  EXPECT_LE(most_held, kMaxNonces);
  // Replays: the latest, and some from every part of the time window.
  for (std::size_t back : {1u, 2u, 5u, 500u, 5'000u, 11'000u, 11'900u, 15'000u}) {
    const std::string& p = sent[sent.size() - back];
    auto r = gate.authenticate({kPairA, "", p, a.sign(p)}, paired, now);
    ASSERT_FALSE(r.has_value()) << back;
    EXPECT_EQ(r.error().code(), "replayed") << back;
  }
}

// A pairing that asks faster than any browser would still gets no replay in:
// past the bound the oldest nonces go and their times are refused.
TEST(BrowserAuth, BeyondTheBoundOldNoncesAreRefusedByTheirTime) {
  const Signer a(1);
  const std::vector<BrowserPairing> paired = {{kPairA, "A", encode_public_key(a.pk), 0, 0}};
  Gate gate;
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < kMaxNonces + 100; ++i) {
    // Times out of order: the bound's floor is the time of what it forgot.
    const std::int64_t ts = kNow - 60'000 + static_cast<std::int64_t>((i * 7919) % 100'000);
    const std::string p = payload("status", ts, "fast-nonce-" + std::to_string(100000 + i));
    const bool served = gate.authenticate({kPairA, "", p, a.sign(p)}, paired, kNow).has_value();
    // Only the first kMaxNonces must be served. After that a new request may be older than
    // something already forgotten, and the gate cannot tell it from a replay.
    if (i < kMaxNonces) {
      ASSERT_TRUE(served) << i;
    }
    // Requests refused the first time are kept too: they must stay refused, so the floor may not
    // move back down.
    sent.push_back(p);
  }
  EXPECT_LE(gate.nonces_held(kPairA), kMaxNonces);
  for (const std::string& p : sent) {
    auto r = gate.authenticate({kPairA, "", p, a.sign(p)}, paired, kNow);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().code(), "replayed");
  }
}

TEST(BrowserPairing, ThePhraseIsFixedByTheKey) {
  PublicKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(pairing_phrase(key), "guest prevent summer immune");
  // Big-endian pairs of the hash (63 0d, cd 29, 66 c4, 33 66) modulo the list's length.
  const std::vector<std::string_view> seven = {"w0", "w1", "w2", "w3", "w4", "w5", "w6"};
  // With seven words, 0x630d is 25357 = 7 × 3622 + 3, giving w3; 0xcd29 is 52521 = 7 × 7503,
  // giving w0; 0x66c4 leaves 2 and 0x3366 leaves 5. Reading the pairs in the other byte order
  // would change the words.
  EXPECT_EQ(pairing_phrase(key, seven), "w3 w0 w2 w5");
  EXPECT_EQ(decode_public_key(encode_public_key(key)), key);
}

// The vectors the extension's words are checked against too.
TEST(BrowserPairing, TheSharedVectorsGiveTheSameWords) {
  std::ifstream in(std::string(WF_SOURCE_DIR) + "/tests/fixtures/pairing-words.json");
  std::stringstream text;
  text << in.rdbuf();
  auto doc = json::parse(text.str());
  ASSERT_TRUE(doc.has_value());
  const json::Value* vectors = doc->find("vectors");
  // The minimum size keeps the loop below from passing on an empty list.
  ASSERT_TRUE(vectors != nullptr && vectors->as_array().size() >= 3);
  for (const json::Value& v : vectors->as_array()) {
    auto key = decode_public_key(v.find("key")->as_string());
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(pairing_phrase(*key), v.find("words")->as_string());
  }
}

TEST(BrowserPrefilter, MatchesHostOrRegistrableDomainOnly) {
  struct Case {
    const char* item;
    const char* page;
    const char* domain;
    bool match;
  };
  // The near misses matter most: "evil-example.com" ends in the domain but not after a dot, and
  // "example.com.evil.net" only begins with it. With an empty domain the hosts must be equal.
  const Case cases[] = {
      {"https://example.com/login", "https://example.com/", "example.com", true},
      {"https://example.com", "https://www.example.com/a", "example.com", true},
      {"https://login.example.com/", "https://www.example.com/", "example.com", true},
      {"https://evil-example.com/", "https://example.com/", "example.com", false},
      {"https://example.com.evil.net/", "https://example.com/", "example.com", false},
      {"https://EXAMPLE.com./", "https://example.com/", "example.com", true},
      {"example.com/login", "https://example.com/", "example.com", true},  // typed without scheme
      {"example.com:8443", "https://example.com/", "example.com", true},
      {"https://example.com:8443/", "http://example.com:80/", "example.com",
       true},  // ports ignored
      {"https://user@example.com/", "https://example.com/", "example.com", true},
      {"https://other.com/", "https://example.com/", "example.com", false},
      {"ftp://example.com/", "https://example.com/", "example.com", false},
      {"android://example.com/", "https://example.com/", "example.com", false},
      {"", "https://example.com/", "example.com", false},
      {"https://192.168.1.10/", "http://192.168.1.10:8080/", "", true},
      {"https://192.168.1.11/", "http://192.168.1.10/", "", false},
      {"https://1.10/", "http://192.168.1.10/", "", false},  // no domain: the host alone counts
      {"http://[::1]:8080/", "http://[::1]/", "", true},
      {"http://localhost:3000/", "http://localhost/", "", true},
  };
  for (const Case& c : cases) {
    auto page = read_page(c.page, c.domain);
    // Checked first so that an expected mismatch is decided by matches_page and not by a page that
    // was never read.
    ASSERT_TRUE(page.has_value()) << c.page;
    EXPECT_EQ(matches_page(c.item, *page), c.match) << c.item << " on " << c.page;
  }
}

TEST(BrowserPrefilter, AddressesAreKeptForOneVersionOfAnItemInOneUnlock) {
  Gate gate;
  using Urls = std::vector<std::string>;
  // The arguments are the item, its version and the unlock; all three must agree with what was
  // kept.
  EXPECT_EQ(gate.addresses("a", 10, 1), std::nullopt);
  gate.keep_addresses("a", 10, 1, {"https://github.com/"});
  EXPECT_EQ(gate.addresses("a", 10, 1), Urls{"https://github.com/"});
  EXPECT_EQ(gate.addresses("a", 11, 1), std::nullopt);  // edited since
  EXPECT_EQ(gate.addresses("a", 10, 2), std::nullopt);  // locked since
  gate.keep_addresses("b", 5, 2, {});                   // a new unlock starts afresh
  EXPECT_EQ(gate.addresses("a", 10, 2), std::nullopt);
  // An empty list is an answer, "this item has no addresses", and differs from nullopt, which
  // means nothing is kept and the item has to be read.
  EXPECT_EQ(gate.addresses("b", 5, 2), Urls{});
  gate.forget_addresses();
  EXPECT_EQ(gate.addresses("b", 5, 2), std::nullopt);
}

TEST(BrowserPrefilter, RefusesPagesThatAreNotWebAddresses) {
  struct Case {
    const char* url;
    const char* domain;
  };
  const Case cases[] = {
      {"", ""},
      {"example.com", "example.com"},
      {"file:///etc/passwd", ""},
      {"chrome://settings", ""},
      {"javascript:alert(1)", ""},
      {"https://", ""},
      {"https://example.com:80x/", ""},
      {"https://[::1/", ""},
      {"https://evil.com/", "example.com"},        // a domain that is not the page's
      {"https://badexample.com/", "example.com"},  // nor a suffix at a dot
  };
  for (const Case& c : cases) {
    auto page = read_page(c.url, c.domain);
    ASSERT_FALSE(page.has_value()) << c.url;
    EXPECT_EQ(page.error().code(), "bad_request") << c.url;
  }
  // Scheme, host and domain may come in any case. Host and domain are stored in lower case, so
  // later comparisons can be exact.
  auto page = read_page("HTTPS://Shop.Example.COM:443/a?b#c", "Example.com");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->host, "shop.example.com");
  EXPECT_EQ(page->domain, "example.com");
}

TEST(BrowserHostFraming, CutsMessagesFromAnyPiecesAndSkipsOversizeOnes) {
  using browser_host::NativeReader;
  // The two limits must stay equal, so that a request the reader lets through also fits in a
  // control frame.
  static_assert(browser_host::kMaxRequest == kMaxControlFrame);
  std::vector<std::uint8_t> stream;
  auto add = [&](std::string_view text) {
    auto f = browser_host::native_frame(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    stream.insert(stream.end(), f.begin(), f.end());
  };
  add(R"({"a":1})");
  add("");
  // One byte over the limit, with a normal message after it: the reader must skip exactly this
  // body to find the next length.
  add(std::string(browser_host::kMaxRequest + 1, 'x'));
  add(R"({"b":2})");
  // Pieces of 1 and 3 bytes split the length prefix itself, 4096 splits the long body, and the
  // last size delivers everything at once.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, stream.size()}) {
    NativeReader reader;
    std::vector<std::string> seen;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
      // One feed may complete several messages or none, so events are drained until next() has no
      // more.
      while (auto e = reader.next()) {
        seen.push_back(e->kind == NativeReader::Event::Kind::oversize
                           ? "oversize"
                           : std::string(e->payload.begin(), e->payload.end()));
      }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":1})", "", "oversize", R"({"b":2})"}))
        << piece;
    // Nothing may be left half read once the stream ends on a message boundary.
    EXPECT_FALSE(reader.mid_message());
  }
  // Control frames put the high byte first: 0, 1, 0, 2 is 65536 + 2. In the other direction a body
  // of 258 bytes, 256 + 2, gets the prefix 0, 0, 1, 2.
  const std::uint8_t head[4] = {0, 1, 0, 2};
  EXPECT_EQ(browser_host::control_length(head), 65538u);
  const std::vector<std::uint8_t> framed =
      browser_host::control_frame(std::vector<std::uint8_t>(258));
  EXPECT_EQ(std::vector<std::uint8_t>(framed.begin(), framed.begin() + 4),
            (std::vector<std::uint8_t>{0, 0, 1, 2}));
}

}  // namespace
}  // namespace wf::app::browser

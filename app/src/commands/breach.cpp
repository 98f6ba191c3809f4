// The opt-in breach check against the Pwned Passwords range service: only the
// first 5 of the 40 hex characters of a password's SHA-1 leave the machine, and
// the session lock is never held while a request is out.
#include <algorithm>
#include <array>
#include <map>

#include "commands/breach_reply.hpp"
#include "commands/commands.hpp"
#include "items/access.hpp"
#include "wf/app/process.hpp"
#include "wf/crypto/hash.hpp"
#include "wf/crypto/text.hpp"

namespace wf::app::commands {

namespace {

// The one place the range service is named: URL, disclosure and dialog.
constexpr std::string_view kRangeHost = "api.pwnedpasswords.com";
// A SHA-1 digest is 40 hex characters, so 35 are left after the prefix and are compared on this
// machine. breach_count accepts just 35-character suffixes, so changing the prefix length without
// changing it too would make every line miss.
constexpr std::uint64_t kPrefixChars = 5, kHashChars = 40;

using Tag = std::array<std::uint8_t, 16>;

// Copied out of the index while the vault is held, so the scan can go on without it. A candidate
// without a tag is still checked, but its result is not shared with others.
struct Candidate {
  vault::Id id;
  std::optional<Tag> tag;
};

// Turns 32 hex characters into 16 bytes for use as a map key. A missing or malformed tag gives
// nothing, which costs an extra request but does not fail the scan.
std::optional<Tag> tag_bytes(const std::optional<std::string>& hex) {
  if (!hex || hex->size() != 32) return std::nullopt;
  auto bytes = crypto::from_hex(*hex);
  if (!bytes || bytes->size() != 16) return std::nullopt;
  Tag t;
  std::copy(bytes->begin(), bytes->end(), t.begin());
  return t;
}

// The count the service gives the password, or nothing when the lookup failed.
std::optional<std::uint64_t> range_lookup(const crypto::SecretString& password) {
  // The digest identifies the password, so the raw bytes are wiped once encoded, and the hex
  // string is moved into a SecretString instead of being copied.
  auto digest = crypto::sha1(password.bytes());
  std::string hex = crypto::to_hex(digest);
  crypto::wipe(digest.data(), digest.size());
  // Subtracting 32 maps 'a' (97) to 'A' (65), and digits pass through. This sets the case of the
  // prefix in the URL; breach_count ignores case.
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
  const crypto::SecretString full(std::move(hex));
  const std::string prefix(full.view().substr(0, kPrefixChars));
  // "--fail" turns an HTTP error status into a failed run, so an error page is not parsed as a
  // reply. "=https" refuses any other protocol. The padding header asks for extra zero-count
  // lines, so that the reply's size says less about which prefix was asked for.
  const std::vector<std::string> argv = {"curl",
                                         "--silent",
                                         "--show-error",
                                         "--fail",
                                         "--max-time",
                                         "10",
                                         "--proto",
                                         "=https",
                                         "--tlsv1.2",
                                         "--header",
                                         "Add-Padding: true",
                                         "--user-agent",
                                         "Wrenfold",
                                         "--",
                                         "https://" + std::string(kRangeHost) + "/range/" + prefix};
  auto run = run_process(argv, true, 1 << 20, network_time_limit());
  // An overflowing reply counts as a failure, because the matching line could be in the part that
  // was cut off and the password would then wrongly read as not found. Nothing means "unknown",
  // while 0 means "not listed".
  if (!run || !run->success() || run->out_overflow || !crypto::utf8::valid(run->out)) {
    return std::nullopt;
  }
  return breach_count(run->out, full.view().substr(kPrefixChars));
}

// checked and unchecked add up to the number of candidates. hits holds one object per item found,
// so two items sharing a password give two hits.
struct ScanResult {
  std::uint64_t checked = 0, unchecked = 0;
  json::Array hits;
};

// Takes the candidates one at a time: reuse a cached count, or else read the password from the
// vault, let the vault go and ask the service.
ScanResult scan(AppState& state, const std::vector<Candidate>& candidates) {
  struct Hit {
    vault::Id id;
    std::string name;
    std::uint64_t count;
  };
  // Equal tags are taken to mean equal passwords, so a password used by five items costs one
  // request. A count of 0 is cached too, but a failed lookup is not, so the next item with that
  // tag tries again.
  std::map<Tag, std::uint64_t> cache;
  std::vector<Hit> hits;
  std::uint64_t unchecked = 0;
  const std::uint64_t total = candidates.size();
  for (std::uint64_t k = 0; k < total; ++k) {
    const Candidate& c = candidates[k];
    // Sent before the work on item k: three candidates give [0,3], [1,3] and [2,3]. The total
    // itself is not reported here; breach_scan sends "breach:done" at the end.
    state.platform().emit("breach:progress", json::Value(json::Array{k, total}));
    std::uint64_t count = 0;
    if (auto cached = c.tag ? cache.find(*c.tag) : cache.end(); cached != cache.end()) {
      count = cached->second;
    } else {
      crypto::SecretString password;
      bool stop = false;
      auto read = items::with_unlocked_vault(
          state, [&](vault::Vault& v) -> std::expected<void, CommandError> {
            auto record = vault::read_record(v, c.id);
            if (!record) return std::unexpected(CommandError(record.error()));
            if (const vault::Field* f = record->field("password")) password = f->value;
            return {};
          });
      // A vault locked during the scan ends it, since no further password can be read. With 10
      // candidates and the lock noticed at k = 4, the remaining 6 are added to unchecked, and the
      // hits found so far are kept.
      if (!read) stop = read.error() == vault::VaultError::Kind::locked;
      if (stop) {
        unchecked += total - k;
        break;
      }
      if (password.empty()) continue;  // checked, no hit
      auto looked_up = range_lookup(password);
      // The plaintext is dropped as soon as the lookup returns, before the result is looked at.
      password.clear();
      if (!looked_up) {
        ++unchecked;
        continue;
      }
      count = *looked_up;
      if (c.tag) cache.emplace(*c.tag, count);
    }
    if (count == 0) continue;
    // The name is fetched under a short lock of its own, because the vault may have been locked or
    // the item removed during the request. The hit is then still reported, with an empty name.
    std::string name;
    {
      auto slot = state.session.lock();
      if (!slot.poisoned() && slot->has_value() && (*slot)->unlocked()) {
        if (const auto* e = (*slot)->session->index.find_entry(c.id)) name = e->name;
      }
    }
    hits.push_back({c.id, std::move(name), count});
  }
  // Most often breached first; the stable sort keeps items with equal counts in candidate order.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return a.count > b.count; });
  ScanResult r;
  r.unchecked = unchecked;
  r.checked = total - unchecked;
  for (auto& h : hits) {
    r.hits.push_back(json::Value::object(
        {{"itemId", h.id.hex()}, {"itemName", std::move(h.name)}, {"count", h.count}}));
  }
  return r;
}

// Answers from the same constants that build the request, so what the user is told cannot drift
// from what is sent.
Outcome breach_disclosure(Context& ctx, NoArgs&) {
  return json::Value::object({{"enabled", ctx.state.settings().snapshot().breach_check_enabled},
                              {"host", kRangeHost},
                              {"prefixChars", kPrefixChars},
                              {"hashChars", kHashChars}});
}

Outcome breach_set_enabled(Context& ctx, EnabledArgs& args) {
  return set_opt_in(ctx.state, &Settings::breach_check_enabled, args.enabled,
                    "Turn on breach checking?",
                    "Breach checking sends the first " + std::to_string(kPrefixChars) +
                        " characters of a hash of each password to " + std::string(kRangeHost) +
                        " and compares the result on this computer. Your passwords "
                        "never leave this device. Turn it on?");
}

// The setting is read once, before the vault is touched.
Outcome breach_scan(Context& ctx, NoArgs&) {
  AppState& state = ctx.state;
  if (!state.settings().snapshot().breach_check_enabled) {
    return std::unexpected(CommandError::record(
        "breach_check_disabled", "Breach checking is turned off. Enable it in Settings first."));
  }
  std::vector<Candidate> candidates;
  auto collected =
      items::with_unlocked_vault(state, [&](vault::Vault& v) -> std::expected<void, CommandError> {
        for (const auto& e : v.session->index.entries) {
          // Entries without strength_bits are left out here, so they appear in neither checked nor
          // unchecked.
          if (e.strength_bits) candidates.push_back({e.id, tag_bytes(e.reuse_tag)});
        }
        return {};
      });
  if (!collected) return std::unexpected(std::move(collected.error()));
  ScanResult result = scan(state, candidates);
  state.platform().emit("breach:done", json::Value());
  return json::Value::object({{"checked", result.checked},
                              {"hits", json::Value(std::move(result.hits))},
                              {"unchecked", result.unchecked}});
}

}  // namespace

// The table is static because the returned span points into it.
std::span<const Command> breach_commands() {
  static constexpr std::array kCommands = {
      command<breach_disclosure>("breach_disclosure", Runs::main),
      command<breach_set_enabled>("breach_set_enabled", Runs::task, kSettingsNotSaved),
      command<breach_scan>("breach_scan", Runs::task, "The breach check did not complete."),
  };
  return kCommands;
}

}  // namespace wf::app::commands

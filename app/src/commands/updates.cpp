// The opt-in update check: one small document fetched with curl, its version
// compared with ours. Nothing about the user or the vault is sent.
#include <algorithm>
#include <array>
#include <charconv>

#include "commands/commands.hpp"
#include "commands/versions.hpp"
#include "wf/app/process.hpp"
#include "wf/crypto/text.hpp"
#include "wf/vault/web_address.hpp"

namespace wf::app::commands {

namespace {

// The one place the update service is named: URL, disclosure and dialog.
constexpr std::string_view kUpdateHost = "updates.wrenfold.org";
// Cap in bytes on what is kept of curl's output. A longer reply is refused as unexpected, not
// parsed in part.
constexpr std::size_t kMaxReply = 4096;

// Built from the same constant that release_page checks against, so the document and the pages it
// may link to stay on one host.
std::string document_url() {
  return "https://" + std::string(kUpdateHost) + "/latest.json";
}

CommandError unavailable(std::string_view message) {
  return CommandError::record("update_unavailable", message);
}
// For a curl that could not be run or reported failure. A reply that arrived but is too long or
// does not read as a release gets kUnexpected instead.
constexpr std::string_view kUnreachable =
    "The update service could not be reached. Everything else works offline.";
constexpr std::string_view kUnexpected = "The update service replied unexpectedly.";

}  // namespace

// A document without notes still decodes. The parts member is not listed because it is not read
// from the JSON: read_update_document fills it from the version.
constexpr auto fields_of(json::Tag<LatestRelease>) {
  using L = LatestRelease;
  return json::record<L>("Latest", json::Order::document, json::field<&L::version>("version"),
                         json::field<&L::url>("url"),
                         json::field<&L::notes>("notes", json::optional));
}

// 1 to 32 characters, 1 to 4 dot-separated parts of 1 to 8 ASCII digits.
std::optional<std::vector<std::uint32_t>> parse_version(std::string_view v) {
  // The length is bounded before any splitting.
  if (v.empty() || v.size() > 32) return std::nullopt;
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  for (;;) {
    // With no dot left, find gives npos and min turns it into the end of the text, which marks the
    // last part. For "1.20" the first pass takes "1" up to dot 1, the second takes "20" up to 4,
    // the size, and returns {1, 20}.
    const std::size_t dot = std::min(v.find('.', start), v.size());
    const std::string_view part = v.substr(start, dot - start);
    // The empty test refuses ".1", "1..2" and also "1.", where the last pass starts at the end of
    // the text. The count is tested before the push, so a fifth part fails here.
    if (part.empty() || part.size() > 8 || parts.size() == 4) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      // Cannot overflow: eight digits reach at most 99,999,999, which fits in 32 bits.
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    parts.push_back(n);
    if (dot == v.size()) return parts;
    start = dot + 1;
  }
}

// Part by part from the left, a missing part counting as 0.
int compare_versions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  // Numbers are compared, not text: 0.1.10 is above 0.1.2 because 10 exceeds 2 in the third part.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint32_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

namespace {

// The page handed to the opener: only the release pages on the update service's
// own host, written plainly ("https://host/..."), so that the address shown is
// the one the browser goes to: no other host, no "user@host", no port, no
// backslash, space or control character that a browser reads otherwise.
bool release_page(std::string_view url) {
  // The closing slash matters: it ends the host, so a longer name that merely begins with this one
  // does not match.
  const std::string prefix = "https://" + std::string(kUpdateHost) + "/";
  if (!url.starts_with(prefix)) return false;
  if (std::any_of(url.begin(), url.end(), [](char c) {
        // The cast is needed where char is signed: the bytes of non-ASCII characters would be
        // negative there and count as control characters.
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\';
      })) {
    return false;
  }
  // The prefix test looks at the raw text; this one looks at the address as parsed, and both must
  // agree on the host.
  auto a = vault::parse_web_address(url);
  return a && a->scheme == "https" && a->host == kUpdateHost && !a->port && !a->userinfo;
}

}  // namespace

// Each check gives up with nothing, so a caller that gets a release has a link that passed
// release_page and parts that match the version text.
std::optional<LatestRelease> read_update_document(std::string_view text) {
  if (!crypto::utf8::valid(text)) return std::nullopt;
  auto doc = json::parse(text);
  if (!doc) return std::nullopt;
  auto latest = json::decode<LatestRelease>(*doc);
  if (!latest || !release_page(latest->url)) return std::nullopt;
  auto parts = parse_version(latest->version);
  if (!parts) return std::nullopt;
  latest->parts = std::move(*parts);
  return std::move(*latest);
}

namespace {

// Answers from settings and constants without any request, so it can be shown while the check is
// still off.
Outcome update_disclosure(Context& ctx, NoArgs&) {
  return json::Value::object({{"enabled", ctx.state.settings().snapshot().update_check_enabled},
                              {"host", kUpdateHost},
                              {"url", document_url()},
                              {"current", kVersion}});
}

Outcome update_set_enabled(Context& ctx, EnabledArgs& args) {
  return set_opt_in(
      ctx.state, &Settings::update_check_enabled, args.enabled, "Turn on update checking?",
      "Update checking asks " + std::string(kUpdateHost) +
          " whether a newer version exists. It sends nothing about you or your vault, and it "
          "never downloads or installs anything — if there is an update, you fetch it yourself. "
          "Turn it on?");
}

Outcome update_check(Context& ctx, NoArgs&) {
  // Tested before curl is started, so with the setting off no request leaves the computer.
  if (!ctx.state.settings().snapshot().update_check_enabled) {
    return std::unexpected(CommandError::record(
        "update_check_disabled", "Update checking is turned off. Enable it in Settings first."));
  }
  // With --fail an HTTP error status makes curl exit with an error, which ends as unreachable. The
  // protocol list admits https alone, the transfer may take 10 seconds at most, and "--" stops the
  // address from being read as an option.
  const std::vector<std::string> argv = {
      "curl",   "--silent",  "--show-error", "--fail",   "--max-time", "10",          "--proto",
      "=https", "--tlsv1.2", "--user-agent", "Wrenfold", "--",         document_url()};
  auto run = run_process(argv, true, kMaxReply, network_time_limit());
  if (!run || !run->success()) return std::unexpected(unavailable(kUnreachable));
  if (run->out_overflow) return std::unexpected(unavailable(kUnexpected));

  const auto latest = read_update_document(run->out);
  const auto ours = parse_version(kVersion);
  if (!latest || !ours) return std::unexpected(unavailable(kUnexpected));
  // Equal counts as not newer: 1.2 against 1.2.0 compares as 0. The link and the notes are then
  // null, even if the document has them.
  const bool newer = compare_versions(latest->parts, *ours) > 0;
  json::Value notes = newer && latest->notes ? json::Value(*latest->notes) : json::Value();
  return json::Value::object({{"current", kVersion},
                              {"latest", latest->version},
                              {"newerAvailable", newer},
                              {"url", newer ? json::Value(latest->url) : json::Value()},
                              {"notes", std::move(notes)}});
}

}  // namespace

std::span<const Command> update_commands() {
  static constexpr std::array kCommands = {
      command<update_disclosure>("update_disclosure", Runs::main),
      command<update_set_enabled>("update_set_enabled", Runs::task, kSettingsNotSaved),
      command<update_check>("update_check", Runs::task, "The update check did not complete."),
  };
  return kCommands;
}

}  // namespace wf::app::commands

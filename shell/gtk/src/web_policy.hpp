// What the window lets in and out: the app's own origin, the content security
// policy, MIME types of served assets, and the bridge's message format. No GTK
// here, so all of it is unit-tested.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wf/json.hpp"

namespace wf::desktop {

// Assets are served from wrenfold://app/; that is the only origin the window shows.
inline constexpr std::string_view kScheme = "wrenfold";
inline constexpr std::string_view kHost = "app";
inline constexpr std::string_view kStartUrl = "wrenfold://app/index.html";
inline constexpr std::string_view kOriginPattern = "wrenfold://app/*";

// The bridge is a script message handler, which needs no network access; 'self'
// keeps same-origin fetches of the app's own assets working.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// True when the URI's scheme and host are the app's own (both compared without case,
// as URIs do); a user part or a port makes it foreign.
bool is_app_uri(std::string_view uri) noexcept;

// The asset path a request for an app URI names: no leading slash, no query or
// fragment, percent-decoded; "" and "/" name "index.html". Nothing for a foreign
// URI or a path that tries to climb ("..") or holds a NUL.
std::optional<std::string> asset_path_of(std::string_view uri);

// MIME type by extension (case-insensitive); unknown types are served as bytes.
std::string_view mime_type_for(std::string_view path) noexcept;

// One request from the page: {"t": token, "id": n, "cmd": name, "args": {...}}.
struct BridgeRequest {
  std::uint64_t id = 0;
  std::string cmd;
  json::Value args;
};
// Nothing when the text is not such a request or carries another token: the
// message then did not come from the app's own page and is ignored.
std::optional<BridgeRequest> parse_bridge_request(std::string_view text, std::string_view token);

// The JavaScript that hands a reply or an event to the page's bridge script. A
// reply may carry a revealed secret, so the text wipes itself.
crypto::WipingText reply_script(std::uint64_t id, bool ok, const json::Value& value);
crypto::WipingText event_script(std::string_view event, const json::Value& payload);

// The page's bridge script (window.__wf) bound to this process's token.
std::string bridge_script(std::string_view token);

// Local paths named by a text/uri-list (RFC 2483): comment lines skipped, only
// file: URIs with an empty or "localhost" host, percent-decoded.
std::vector<std::filesystem::path> paths_from_uri_list(std::string_view list);

// Reloading the page after its web process ended, but not endlessly: a page
// whose process keeps failing (a broken graphics stack, say) would otherwise be
// respawned in a loop.
class ReloadBudget {
 public:
  static constexpr std::size_t kMaxReloads = 3;
  static constexpr std::int64_t kWindowMs = 60'000;
  // Whether a reload may follow an end at `now_ms` (a monotonic clock); at most
  // kMaxReloads within any kWindowMs.
  bool allow(std::int64_t now_ms);

 private:
  std::deque<std::int64_t> recent_;
};

}  // namespace wf::desktop

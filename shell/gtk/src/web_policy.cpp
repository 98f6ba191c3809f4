/*
 * Judges addresses, page messages and dropped file lists as plain text. is_app_uri and
 * asset_path_of both rest on split, so they agree on where the host ends and the path begins. For
 * the bridge, bridge_script plants a token in the page, parse_bridge_request demands it back with
 * each message, and reply_script and event_script call the object that script defined. Only
 * ReloadBudget keeps state between calls.
 */
#include "web_policy.hpp"

#include <array>

#include "wf/crypto/secret.hpp"
#include "wf/crypto/text.hpp"

namespace wf::desktop {

namespace {

// The parts are views into the URI given to split and are valid only as long as its text.
struct SplitUri {
  std::string_view scheme;
  std::string_view authority;
  std::string_view path;  // up to the query or fragment
};

// scheme "://" authority path; nothing for any other shape.
std::optional<SplitUri> split(std::string_view uri) noexcept {
  const auto colon = uri.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  SplitUri s;
  s.scheme = uri.substr(0, colon);
  std::string_view rest = uri.substr(colon + 3);
  const auto auth_end = rest.find_first_of("/?#");
  s.authority = rest.substr(0, auth_end);
  // The npos case needs its own branch: substr would throw on it, and an exception leaving a
  // noexcept function ends the program.
  rest = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  s.path = rest.substr(0, rest.find_first_of("?#"));
  return s;
}

// JSON quoting also makes a valid JavaScript string literal, so quotes and backslashes in the text
// cannot end it early.
void append_js_string(std::string& out, std::string_view s) {
  out += json::to_string(json::Value(s));
}

}  // namespace

bool is_app_uri(std::string_view uri) noexcept {
  auto s = split(uri);
  return s && crypto::equals_ascii_nocase(s->scheme, kScheme) &&
         crypto::equals_ascii_nocase(s->authority, kHost);
}

std::optional<std::string> asset_path_of(std::string_view uri) {
  if (!is_app_uri(uri)) return std::nullopt;
  // Decoding happens after the query is cut off and before the segments are checked. "/a/%2e%2e/b"
  // thus becomes "/a/../b" and is refused below, while an encoded "?" stays part of the name.
  auto decoded = crypto::percent_decode_strict(split(uri)->path);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  std::string_view p = *decoded;
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  if (p.empty()) return std::string("index.html");
  // Segments are compared whole, so "..a" passes and ".." does not. With "a/" the loop looks at
  // "a", then at the empty segment at start 2, and stops at 3.
  for (std::size_t start = 0; start <= p.size();) {
    const auto end = std::min(p.find('/', start), p.size());
    const auto seg = p.substr(start, end - start);
    if (seg == ".." || seg == ".") return std::nullopt;
    start = end + 1;
  }
  return std::string(p);
}

std::string_view mime_type_for(std::string_view path) noexcept {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
  }};
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // Only the last path component counts, so "a.b/c" has no extension, and neither has ".png",
  // whose dot comes first.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const auto ext = name.substr(dot + 1);
  for (const auto& [e, type] : kTypes) {
    if (crypto::equals_ascii_nocase(ext, e)) return type;
  }
  return "application/octet-stream";
}

std::optional<BridgeRequest> parse_bridge_request(std::string_view text, std::string_view token) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value* t = parsed->find("t");
  const json::Value* id = parsed->find("id");
  const json::Value* cmd = parsed->find("cmd");
  // An empty expected token refuses everything; otherwise a message with an empty "t" would match
  // it.
  if (t == nullptr || !t->is_string() || token.empty()) return std::nullopt;
  // The comparison does not reveal through its timing how much of a wrong token was right.
  if (!crypto::equal_constant_time(t->as_string(), token)) return std::nullopt;
  if (id == nullptr || !id->is_uint() || cmd == nullptr || !cmd->is_string()) return std::nullopt;
  BridgeRequest r;
  r.id = id->as_uint();
  r.cmd = cmd->as_string();
  const json::Value* args = parsed->find("args");
  // Missing or null args become an empty object. Any other JSON type goes through unchanged, so a
  // command must check the shape itself.
  r.args = (args == nullptr || args->is_null()) ? json::Value(json::Object{}) : *args;
  return r;
}

crypto::WipingText reply_script(std::uint64_t id, bool ok, const json::Value& value) {
  // The guard makes the script do nothing in a page without the bridge. Id 7, ok and a null value
  // give "window.__wf&&window.__wf.__reply(7,true,null);".
  crypto::WipingText s("window.__wf&&window.__wf.__reply(");
  s += std::to_string(id);
  s += ok ? ",true," : ",false,";
  json::append_to(s, value);
  s += ");";
  return s;
}

crypto::WipingText event_script(std::string_view event, const json::Value& payload) {
  crypto::WipingText s("window.__wf&&window.__wf.__event(");
  json::append_to(s, json::Value(event));
  s += ',';
  json::append_to(s, payload);
  s += ");";
  return s;
}

// The token stays a constant inside the script's closure and is not a property of window.__wf,
// which is frozen. __reply removes the pending entry before settling it, so a second reply to the
// same id is ignored. __event walks a copy of the listener set, so listeners may unsubscribe while
// it runs, and rethrows their errors later so that the others still get the event.
std::string bridge_script(std::string_view token) {
  std::string s = "(() => {\n  const token = ";
  append_js_string(s, token);
  s += R"JS(;
  const handler = window.webkit.messageHandlers.wf;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const api = {
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        try {
          handler.postMessage(JSON.stringify({ t: token, id, cmd: String(cmd), args: args ?? {} }));
        } catch (e) {
          pending.delete(id);
          reject(String(e));
        }
      });
    },
    listen(event, fn) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = { fn };
      listeners.get(name).add(entry);
      return () => {
        const set = listeners.get(name);
        if (set) set.delete(entry);
      };
    },
  };
  Object.defineProperty(api, '__reply', {
    value(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      (ok ? p.resolve : p.reject)(value);
    },
  });
  Object.defineProperty(api, '__event', {
    value(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of [...set]) {
        try {
          entry.fn({ event, payload });
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      }
    },
  });
  Object.defineProperty(window, '__wf', { value: Object.freeze(api), enumerable: false });
})();
)JS";
  return s;
}

std::vector<std::filesystem::path> paths_from_uri_list(std::string_view list) {
  std::vector<std::filesystem::path> out;
  std::size_t start = 0;
  while (start < list.size()) {
    auto end = list.find('\n', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t' ||
                             line.back() == '\0')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() < 5 || !crypto::equals_ascii_nocase(line.substr(0, 5), "file:")) continue;
    std::string_view rest = line.substr(5);
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      const auto slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      const auto host = rest.substr(0, slash);
      if (!host.empty() && !crypto::equals_ascii_nocase(host, "localhost"))
        continue;  // another machine's file
      rest = rest.substr(slash);
    }
    if (rest.empty() || rest.front() != '/') continue;
    // Cutting before decoding keeps an encoded "#" (%23) as part of the file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto decoded = crypto::percent_decode_strict(rest);
    // A line that does not decode is skipped; the rest of the list still counts.
    if (!decoded) continue;
    out.emplace_back(std::move(*decoded));
  }
  return out;
}

bool ReloadBudget::allow(std::int64_t now_ms) {
  while (!recent_.empty() && now_ms - recent_.front() >= kWindowMs) recent_.pop_front();
  // Reloads at 0, 10000 and 20000 ms are allowed and one at 30000 is refused; at 60000 the first
  // has expired and another may follow. A refusal is not recorded, so it does not lengthen the
  // wait.
  if (recent_.size() >= kMaxReloads) return false;
  recent_.push_back(now_ms);
  return true;
}

}  // namespace wf::desktop

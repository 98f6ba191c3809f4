/*
 * Checks the rules that keep the embedded page inside its own origin and the JSON bridge between
 * page and program. Requests from the page pass parse_bridge_request, which yields an id, a
 * command and arguments or nothing; answers and events go back as JavaScript text from
 * reply_script and event_script. The other tests cover asset paths and types, the content policy,
 * dropped URI lists and the limit on page reloads. Most tests walk a table of inputs, and no state
 * is shared between them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "web_policy.hpp"

namespace wf::desktop {
namespace {

// Scheme and host are compared without regard to case, and the host must be exactly app: a longer
// host, a port or a user part makes the URI foreign. The app's address appearing later, in a path
// or in data, does not count.
TEST(DesktopOrigin, OnlyTheAppSchemeAndHostAreOurs) {
  struct Case {
    const char* uri;
    bool ours;
  } cases[] = {
      {"wrenfold://app/index.html", true},
      {"wrenfold://app", true},
      {"WRENFOLD://APP/assets/x.js", true},
      {"wrenfold://app?x#y", true},
      {"wrenfold://evil/index.html", false},
      {"wrenfold://app.evil/index.html", false},
      {"wrenfold://app:80/index.html", false},
      {"wrenfold://user@app/index.html", false},
      {"http://app/index.html", false},
      {"https://example.com/wrenfold://app/", false},
      {"data:text/html,<p>wrenfold://app/</p>", false},
      {"about:blank", false},
      {"file:///wrenfold://app/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.ours) << c.uri;
}

// The query and fragment are cut off, and an empty path becomes index.html. Escapes are decoded,
// so a%20b.css names "a b.css", but %2e%2e is refused just like a plain "..". A NUL byte or an
// incomplete or non-hex escape refuses the whole request instead of being passed through.
TEST(DesktopOrigin, RequestPathsNameAssetsAndNeverClimb) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"wrenfold://app/", "index.html"},
      {"wrenfold://app", "index.html"},
      {"wrenfold://app/index.html", "index.html"},
      {"wrenfold://app/assets/index-3f2a.js?v=1#top", "assets/index-3f2a.js"},
      {"wrenfold://app//icon.svg", "icon.svg"},
      {"wrenfold://app/a%20b.css", "a b.css"},
      {"wrenfold://app/../etc/passwd", std::nullopt},
      {"wrenfold://app/assets/%2e%2e/%2e%2e/secret", std::nullopt},
      {"wrenfold://app/./index.html", std::nullopt},
      {"wrenfold://app/x%00.js", std::nullopt},
      {"wrenfold://app/%zz", std::nullopt},
      {"wrenfold://app/%4", std::nullopt},
      {"http://app/index.html", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_path_of(c.uri), c.path) << c.uri;
}

// The extension is matched without regard to case and only within the last path component, so
// dir.js/file has none. A name that merely starts with a dot has none either. Whatever is not
// recognised falls back to application/octet-stream.
TEST(DesktopOrigin, MimeTypesByExtension) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"index.html", "text/html"},
      {"assets/index-3f2a.js", "text/javascript"},
      {"assets/chunk.MJS", "text/javascript"},
      {"assets/index.css", "text/css"},
      {"icon.svg", "image/svg+xml"},
      {"logo.PNG", "image/png"},
      {"photo.jpeg", "image/jpeg"},
      {"favicon.ico", "image/x-icon"},
      {"fonts/inter.woff2", "font/woff2"},
      {"manifest.json", "application/json"},
      {"README", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

TEST(DesktopOrigin, PolicyKeepsThePageToItsOwnOrigin) {
  const std::string csp(kContentSecurityPolicy);
  // These are substring searches. The semicolon after script-src 'self' matters: it proves that no
  // further source follows, whereas an entry without one would still match a longer list.
  for (const char* directive :
       {"default-src 'self'", "script-src 'self';", "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data:", "font-src 'self'", "connect-src 'self'", "object-src 'none'",
        "base-uri 'none'", "form-action 'none'", "frame-ancestors 'none'"}) {
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  }
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

TEST(DesktopBridge, RequestsNeedTheTokenAndAWellFormedShape) {
  // Two of the refused tokens are near misses: one has the right length but a different last
  // character, the other is the right token with one character added. Comparing only a prefix
  // would let the second through.
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {R"({"t":")" + token + R"(","id":7,"cmd":"vault_status","args":{}})", true},
      {R"({"t":")" + token + R"(","id":0,"cmd":"vault_status"})", true},
      {R"({"t":")" + token + R"(","id":1,"cmd":"x","args":null})", true},
      {R"({"t":"0123456789abcdef0123456789abcdee","id":7,"cmd":"vault_status"})", false},
      {R"({"t":")" + token + R"(0","id":7,"cmd":"vault_status"})", false},
      {R"({"t":"","id":7,"cmd":"vault_status"})", false},
      {R"({"id":7,"cmd":"vault_status"})", false},
      {R"({"t":7,"id":7,"cmd":"vault_status"})", false},
      {R"({"t":")" + token + R"(","id":-1,"cmd":"vault_status"})", false},
      {R"({"t":")" + token + R"(","id":1.5,"cmd":"vault_status"})", false},
      {R"({"t":")" + token + R"(","id":"1","cmd":"vault_status"})", false},
      {R"({"t":")" + token + R"(","id":1,"cmd":["vault_status"]})", false},
      {R"({"t":")" + token + R"(","id":1})", false},
      {R"(["vault_status"])", false},
      {"vault_status", false},
      {"", false},
  };
  // Arguments may be absent or null, and id 0 is valid. A negative, fractional or quoted id is
  // refused, as is a command that is missing or not a string.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_bridge_request(c.text, token).has_value(), c.accepted) << c.text;
  }
  // With no token of our own nothing is accepted, not even a message without one.
  EXPECT_FALSE(parse_bridge_request(R"({"t":"","id":1,"cmd":"vault_status"})", ""));
}

TEST(DesktopBridge, RequestCarriesIdNameAndArguments) {
  auto r = parse_bridge_request(
      R"({"t":"tok","id":42,"cmd":"item_get","args":{"id":"abc","n":[1,2]}})", "tok");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, 42u);
  EXPECT_EQ(r->cmd, "item_get");
  EXPECT_EQ(json::to_string(r->args), R"({"id":"abc","n":[1,2]})");

  auto bare = parse_bridge_request(R"({"t":"tok","id":1,"cmd":"vault_status"})", "tok");
  ASSERT_TRUE(bare);
  // Absent arguments arrive as an object, not as null, so a command can look up its keys in the
  // same way in both cases.
  EXPECT_TRUE(bare->args.is_object());
}

// The window.__wf&& guard makes the script do nothing in a page where the bridge object is not
// defined. Names and values are written as JSON strings, so the quote in the last event name
// becomes \" and the alert call stays text inside the string. A default json::Value is written as
// null.
TEST(DesktopBridge, RepliesAndEventsAreJsonInsideTheScript) {
  EXPECT_EQ(reply_script(3, true, json::Value::object({{"a", "x\"y</script>"}})).view(),
            R"(window.__wf&&window.__wf.__reply(3,true,{"a":"x\"y</script>"});)");
  EXPECT_EQ(reply_script(4, false, json::Value("command x missing required key y")).view(),
            R"(window.__wf&&window.__wf.__reply(4,false,"command x missing required key y");)");
  EXPECT_EQ(event_script("vault:locked", json::Value("manual")).view(),
            R"(window.__wf&&window.__wf.__event("vault:locked","manual");)");
  EXPECT_EQ(event_script("a\");alert(1);(\"", json::Value()).view(),
            R"(window.__wf&&window.__wf.__event("a\");alert(1);(\"",null);)");
}

// The token is written as a quoted and escaped string literal too, which the quote inside ab"cd
// makes visible.
TEST(DesktopBridge, PageScriptHoldsTheTokenAsAString) {
  const std::string s = bridge_script("ab\"cd");
  EXPECT_NE(s.find(R"(const token = "ab\"cd";)"), std::string::npos);
  EXPECT_NE(s.find("messageHandlers.wf"), std::string::npos);
  EXPECT_NE(s.find("'__wf'"), std::string::npos);
}

// Lines may end in CRLF or LF, and lines starting with # are comments. A file URI counts when its
// host is absent, empty or localhost and its path is absolute. A bad line is dropped on its own:
// of bad%zz, nul%00 and ok, only /tmp/ok remains.
TEST(DesktopUriList, NamesLocalFilesOnly) {
  using Paths = std::vector<std::filesystem::path>;
  struct Case {
    const char* list;
    Paths paths;
  } cases[] = {
      {"file:///home/u/a.txt\r\nfile:///home/u/b%20c.pdf\r\n",
       {"/home/u/a.txt", "/home/u/b c.pdf"}},
      {"# dragged from Files\r\nfile:///tmp/x\r\n", {"/tmp/x"}},
      {"file://localhost/tmp/y", {"/tmp/y"}},
      {"FILE:///tmp/z\n", {"/tmp/z"}},
      {"file:/tmp/short-form", {"/tmp/short-form"}},
      {"file://otherhost/tmp/y\r\n", {}},
      {"https://example.com/a.txt\r\n", {}},
      {"file:///tmp/bad%zz\r\nfile:///tmp/nul%00\r\nfile:///tmp/ok\r\n", {"/tmp/ok"}},
      {"file:///tmp/%E2%9C%93.txt", {"/tmp/\xE2\x9C\x93.txt"}},
      {"", {}},
      {"\r\n\r\n", {}},
      {"file:relative/path", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.list;
}

// Times are in milliseconds, and three reloads fit in one minute. Refused calls use up nothing: at
// 61'000 the one from 1'000 is exactly 60'000 old and drops out, leaving 2'000 and 3'000, so a
// reload is allowed. At 61'500 the three from 2'000, 3'000 and 61'000 fill the budget again.
TEST(ReloadBudget, AllowsAFewReloadsPerMinuteThenStops) {
  ReloadBudget budget;
  EXPECT_TRUE(budget.allow(1'000));
  EXPECT_TRUE(budget.allow(2'000));
  EXPECT_TRUE(budget.allow(3'000));
  EXPECT_FALSE(budget.allow(4'000));   // a page that keeps failing is not respawned
  EXPECT_FALSE(budget.allow(60'999));  // the first end is not a minute old yet
  EXPECT_TRUE(budget.allow(61'000));   // it is now, which frees one reload
  EXPECT_FALSE(budget.allow(61'500));
  EXPECT_TRUE(budget.allow(200'000));  // a rare crash much later reloads again
}

}  // namespace
}  // namespace wf::desktop

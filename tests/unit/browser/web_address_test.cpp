// One reading of a web address for the index, search, the terminal client and
// browser filling, and it is the browser's: the table was made with a URL
// standard parser (Node's URL), and the extension's tests check it against
// the browser's own.
#include "wf/vault/web_address.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "items/model.hpp"
#include "wf/app/browser.hpp"
#include "wf/json.hpp"

namespace wf::vault {
namespace {

json::Value table() {
  std::ifstream in(std::string(WF_SOURCE_DIR) + "/tests/fixtures/urls/web-addresses.json");
  std::stringstream text;
  text << in.rdbuf();
  auto doc = json::parse(text.str());
  EXPECT_TRUE(doc.has_value());
  return doc ? std::move(*doc) : json::Value();
}

std::optional<std::string> expected_host(const json::Value& row) {
  const json::Value* h = row.find("host");
  if (h == nullptr || h->is_null()) return std::nullopt;
  return h->as_string();
}

std::optional<std::uint16_t> expected_port(const json::Value& row) {
  const json::Value* p = row.find("port");
  if (p == nullptr || p->is_null()) return std::nullopt;
  return static_cast<std::uint16_t>(p->as_uint());
}

TEST(WebAddress, ReadsPageAddressesAsTheBrowserDoes) {
  const json::Value t = table();
  const json::Value* rows = t.find("page");
  ASSERT_NE(rows, nullptr);
  ASSERT_GT(rows->as_array().size(), 50u);
  for (const json::Value& row : rows->as_array()) {
    const std::string url = row.find("url")->as_string();
    auto got = parse_web_address(url);
    const auto want = expected_host(row);
    ASSERT_EQ(got.has_value(), want.has_value()) << url << " -> " << (got ? got->host : "refused");
    if (!got) continue;
    EXPECT_EQ(got->host, *want) << url;
    EXPECT_EQ(got->port, expected_port(row)) << url;
  }
}

TEST(WebAddress, ReadsSavedAddressesAsTheExtensionDoes) {
  const json::Value t = table();
  const json::Value* rows = t.find("saved");
  ASSERT_NE(rows, nullptr);
  for (const json::Value& row : rows->as_array()) {
    const std::string value = row.find("value")->as_string();
    auto got = parse_saved_address(value);
    const auto want = expected_host(row);
    ASSERT_EQ(got.has_value(), want.has_value()) << value;
    if (!got) continue;
    EXPECT_EQ(got->host, *want) << value;
    EXPECT_EQ(got->port, expected_port(row)) << value;
  }
}

// The index, search and the terminal client read the same host as filling:
// the one the browser would fill on.
TEST(WebAddress, TheIndexAndFillingAgreeOnTheHost) {
  struct Case {
    const char* url;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"https://evil.example\\@github.com/", "evil.example"},
      {"https://github.com\\@evil.example/", "github.com"},
      {"https://evil.example#@github.com", "evil.example"},
      {"https://evil.example%5c@github.com/", "github.com"},
      {"evil.example\\@github.com", "evil.example"},
      {"https://bücher.de/", "xn--bcher-kva.de"},
      {"https://GitHub.COM./", "github.com"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"https://[::FFFF:127.0.0.1]:8443/", "::ffff:7f00:1"},
      {"https://exa mple.com/", std::nullopt},
      {"https:github.com", std::nullopt},
  };
  for (const Case& c : cases) {
    // The index shows the host as people read it; both name the same host.
    const auto shown = c.host ? std::optional(vault::host_for_display(*c.host)) : std::nullopt;
    EXPECT_EQ(app::items::url_host(c.url), shown) << c.url;
    EXPECT_EQ(app::browser::web_host(c.url), c.host) << c.url;
  }
  EXPECT_EQ(app::items::url_host("https://bücher.de/"), "bücher.de");
  // Other schemes keep a host for search, lower-cased; filling takes none of them.
  EXPECT_EQ(app::items::url_host("ssh://git@Host.Example:22/repo"), "host.example");
  EXPECT_EQ(app::items::url_host("ftp://files.example/"), "files.example");
  EXPECT_EQ(app::browser::web_host("ftp://files.example/"), std::nullopt);
  // Without "scheme://" a value is taken as https, by the extension too.
  EXPECT_EQ(app::items::url_host("mailto:someone@github.com"), "github.com");
  EXPECT_EQ(app::items::url_host("javascript:alert(1)"), std::nullopt);

  auto evil = app::browser::read_page("https://evil.example/", "evil.example");
  auto github = app::browser::read_page("https://github.com/", "github.com");
  ASSERT_TRUE(evil && github);
  EXPECT_TRUE(app::browser::matches_page("https://evil.example\\@github.com/", *evil));
  EXPECT_FALSE(app::browser::matches_page("https://evil.example\\@github.com/", *github));
}

TEST(WebAddress, APagesOriginIsWhatANewLoginKeeps) {
  struct Case {
    const char* url;
    const char* origin;
  };
  const Case cases[] = {
      {"https://shop.example.org/account/new?x=1", "https://shop.example.org/"},
      {"https://Shop.Example.org:443/a", "https://shop.example.org/"},
      {"http://localhost:3000/login", "http://localhost:3000/"},
      {"https://[::1]:8443/x", "https://[::1]:8443/"},
      {"https://user:pw@bücher.de/", "https://xn--bcher-kva.de/"},
  };
  for (const Case& c : cases) {
    auto page = app::browser::read_page(c.url, "");
    ASSERT_TRUE(page.has_value()) << c.url;
    EXPECT_EQ(page->origin, c.origin) << c.url;
  }
}

}  // namespace
}  // namespace wf::vault

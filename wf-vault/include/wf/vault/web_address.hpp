// The one reader of web addresses: the index, search, the terminal client and
// browser filling all take a login's host from here, so that they agree with
// each other and with the browser, which reads addresses by the URL standard
// (WHATWG). For the special schemes (http, https, ws, wss, ftp) that means: a
// backslash is a slash, any run of slashes after the scheme is skipped, the
// host follows the last "@" of the authority, it is percent-decoded, mapped by
// IDNA (UTS #46) to lower-case ASCII, read as IPv4 when it ends in a number and
// as IPv6 in brackets; a default port is no port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wf::vault {

struct WebAddress {
  std::string scheme;  // lower case
  // Special schemes: the serialized host with one trailing dot dropped, IPv6
  // without brackets. Other schemes: the authority's host lower-cased; empty
  // when there is no authority ("mailto:", "javascript:").
  std::string host;
  std::optional<std::uint16_t> port;  // none: no port, or the scheme's default
  bool ipv6 = false;
  bool special = false;
  bool userinfo = false;  // a user name or password came before the host ("user@host")
};

// An absolute address as a browser reads it; none when a browser would refuse it.
std::optional<WebAddress> parse_web_address(std::string_view url);

// An address as saved in an item: trimmed, and without "scheme://" taken as
// https ("github.com/login", "localhost:3000"), exactly as the extension reads it.
std::optional<WebAddress> parse_saved_address(std::string_view value);

// A host as people read it: an IDNA "xn--" label shown in Unicode, lower case
// ("xn--bcher-kva.de" -> "bücher.de"); any other host, or one that does not
// convert cleanly, unchanged. Hosts are compared in the ASCII form, shown in this.
std::string host_for_display(std::string_view ascii_host);

// "scheme://host[:port]/" of an http(s) address, IPv6 in brackets.
std::string origin_of(const WebAddress& a);

}  // namespace wf::vault

// The browser's native messages as wrenfold-browser-host cuts them from
// stdin, in pieces of any size: the messages come out the same whatever the
// pieces, none over the cap; each message's text also goes through the page
// address reader the app applies to what the extension sends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framing.hpp"
#include "fuzz_util.hpp"
#include "wf/app/browser.hpp"

using namespace wf;

namespace {

// Small cap, so that oversize messages are common among the inputs.
constexpr std::size_t kCap = 512;

std::vector<std::string> cut(std::span<const std::uint8_t> stream, std::size_t piece) {
  browser_host::NativeReader reader(kCap);
  std::vector<std::string> out;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    reader.feed(stream.subspan(at, std::min(piece, stream.size() - at)));
    while (auto e = reader.next()) {
      if (e->kind == browser_host::NativeReader::Event::Kind::oversize) {
        out.emplace_back("\xff oversize");
      } else {
        WF_FUZZ_CHECK(e->payload.size() <= kCap);
        out.emplace_back(e->payload.begin(), e->payload.end());
      }
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 7 + 1;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  const auto whole = cut(stream, stream.size() + 1);
  WF_FUZZ_CHECK(cut(stream, piece) == whole);
  for (const std::string& m : whole) {
    auto page = app::browser::read_page(m, "");
    if (page) {
      WF_FUZZ_CHECK(!page->host.empty());
      // A login saved from a page keeps its origin, which must fill on that page. (The raw
      // text is no such login: a saved value without "//" after the scheme reads as a host.)
      WF_FUZZ_CHECK(app::browser::matches_page(page->origin, *page));
    }
    (void)app::browser::web_host(m);
  }
  return 0;
}

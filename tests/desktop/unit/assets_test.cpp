/*
 * Checks the packed table of front-end files and the answers served from it. The entries of
 * packed_assets() drive the first two tests: each is unpacked and compared with its source under
 * WF_ASSET_ROOT, then requested through serve() to check status, type and headers. The other two
 * cover refusals: requests that must get a 404 yet still carry the policy, and altered copies of
 * an entry that decompress() must reject.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "assets.hpp"
#include "web_policy.hpp"

namespace wf::desktop {
namespace {

namespace fs = std::filesystem;

// The match is exact, case included, and the first hit wins. An absent header gives an empty
// string, so it fails a comparison with any non-empty value.
std::string header(const Response& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

// The table embedded at build time holds every file of the front end, byte for byte.
TEST(DesktopAssets, EveryFileIsPackedAndUnpacksWhole) {
  const fs::path root = WF_ASSET_ROOT;
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) on_disk.insert(e.path().lexically_relative(root).generic_string());
  }
  std::set<std::string> packed;
  for (const auto& a : packed_assets()) {
    packed.insert(std::string(a.path));
    auto body = decompress(a);
    ASSERT_TRUE(body) << a.path;
    std::ifstream in(root / a.path, std::ios::binary);
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(*body, want) << a.path;
    EXPECT_LE(a.compressed_size, a.size + 16) << a.path;
  }
  // Equality works both ways: it catches a file left out of the table and an entry whose file is
  // gone.
  EXPECT_EQ(packed, on_disk);
  EXPECT_NE(find_asset("index.html"), nullptr);
}

TEST(DesktopAssets, EveryResponseCarriesThePolicyAndItsType) {
  for (const auto& a : packed_assets()) {
    const Response r = serve("wrenfold://app/" + std::string(a.path));
    EXPECT_EQ(r.status, 200) << a.path;
    EXPECT_EQ(r.mime, mime_type_for(a.path)) << a.path;
    EXPECT_EQ(header(r, "Content-Type"), r.mime) << a.path;
    EXPECT_NE(r.mime, "application/octet-stream") << a.path << " is served without a type";
    EXPECT_EQ(header(r, "Content-Security-Policy"), kContentSecurityPolicy) << a.path;
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff") << a.path;
  }
  const Response start = serve("wrenfold://app/");
  EXPECT_EQ(start.status, 200);
  EXPECT_EQ(start.mime, "text/html");
}

TEST(DesktopAssets, MissingAndForeignRequestsAreNotFoundWithThePolicy) {
  for (const char* uri : {"wrenfold://app/nothing-here.js", "wrenfold://app/../index.html",
                          "wrenfold://other/index.html", "wrenfold://app/%zz"}) {
    const Response r = serve(uri);
    EXPECT_EQ(r.status, 404) << uri;
    EXPECT_EQ(header(r, "Content-Security-Policy"), kContentSecurityPolicy) << uri;
  }
}

TEST(DesktopAssets, DamagedPackingIsNotServed) {
  ASSERT_FALSE(packed_assets().empty());
  PackedAsset wrong_size = packed_assets().front();
  wrong_size.size += 1;
  EXPECT_FALSE(decompress(wrong_size));
  PackedAsset out_of_range = packed_assets().front();
  // This offset sits 4 below the largest size_t, so adding a compressed size of 10 wraps round to
  // 5, which a bounds check on the plain sum would accept.
  out_of_range.offset = static_cast<std::size_t>(-1) - 4;
  EXPECT_FALSE(decompress(out_of_range));
}

}  // namespace
}  // namespace wf::desktop

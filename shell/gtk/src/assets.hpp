// The front end's files, packed into the executable Brotli-compressed at build
// time and served to the window with the content security policy.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wf::desktop {

struct PackedAsset {
  std::string_view path;  // relative, '/'-separated, e.g. "assets/index.js"
  std::size_t offset;     // into the packed blob
  std::size_t compressed_size;
  std::size_t size;  // once decompressed
};

std::span<const PackedAsset> packed_assets() noexcept;
const PackedAsset* find_asset(std::string_view path) noexcept;

// Nothing when the packed bytes do not decompress to the recorded size.
std::optional<std::string> decompress(const PackedAsset& asset);

struct Response {
  int status = 200;
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The response to a request for an app URI: the asset with its MIME type, or
// 404; every response carries the content security policy.
Response serve(std::string_view uri);

}  // namespace wf::desktop

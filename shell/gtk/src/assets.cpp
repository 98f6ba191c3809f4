/*
 * Answers a URI by turning it into a path, scanning the table for an exact match and unpacking
 * that entry's slice of the blob afresh for each request. A URI that yields no path, an unknown
 * path and a failed unpacking all end in the same 404.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include "web_policy.hpp"

namespace wf::desktop {

// Defined by the generated asset table.
std::span<const PackedAsset> packed_table() noexcept;
std::string_view packed_blob() noexcept;

std::span<const PackedAsset> packed_assets() noexcept {
  return packed_table();
}

const PackedAsset* find_asset(std::string_view path) noexcept {
  for (const auto& a : packed_table()) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

std::optional<std::string> decompress(const PackedAsset& asset) {
  const std::string_view blob = packed_blob();
  // The offset is checked first so the subtraction cannot wrap; with a 100-byte blob, offset 90
  // and size 20 fail because 20 > 10.
  if (asset.offset > blob.size() || asset.compressed_size > blob.size() - asset.offset) {
    return std::nullopt;
  }
  std::string out(asset.size, '\0');
  std::size_t out_size = out.size();
  const auto* in = reinterpret_cast<const std::uint8_t*>(blob.data() + asset.offset);
  // out_size goes in as the capacity and comes back as the bytes written, so a stream shorter than
  // recorded is refused too.
  if (BrotliDecoderDecompress(asset.compressed_size, in, &out_size,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != asset.size) {
    return std::nullopt;
  }
  return out;
}

Response serve(std::string_view uri) {
  Response r;
  r.headers = {{"Content-Security-Policy", std::string(kContentSecurityPolicy)},
               {"X-Content-Type-Options", "nosniff"},
               {"Referrer-Policy", "no-referrer"},
               {"Cache-Control", "no-cache"}};
  const auto path = asset_path_of(uri);
  const PackedAsset* asset = path ? find_asset(*path) : nullptr;
  auto body = asset ? decompress(*asset) : std::nullopt;
  if (!body) {
    r.status = 404;
    r.mime = "text/plain";
    r.body = "Not found.";
    r.headers.emplace_back("Content-Type", r.mime);
    return r;
  }
  // asset is not null here, since a body exists only when one was found.
  r.mime = std::string(mime_type_for(asset->path));
  r.headers.emplace_back("Content-Type", r.mime);
  r.body = std::move(*body);
  return r;
}

}  // namespace wf::desktop

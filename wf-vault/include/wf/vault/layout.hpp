// A vault's folder: the names of its files and folders, for every module that
// touches it. Everything but the header sits in a file named by its own kind.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace wf::vault::layout {

inline constexpr std::string_view kHeaderFile = "vault.json";  // the one unencrypted file
inline constexpr std::string_view kIndexFile = "index.wfi";
// <folder>/<32 hex>.<extension>
inline constexpr std::string_view kRecordsDir = "records";
inline constexpr std::string_view kRecordExt = "wfr";
inline constexpr std::string_view kBlobsDir = "blobs";
inline constexpr std::string_view kBlobExt = "wfb";
inline constexpr std::string_view kBlobKeysDir = "blobkeys";
inline constexpr std::string_view kKeyRecordExt = "wfk";
inline constexpr std::array<std::string_view, 3> kObjectDirs = {kRecordsDir, kBlobsDir,
                                                                kBlobKeysDir};
// A backup archive, wherever it is kept.
inline constexpr std::string_view kBackupExt = "wfbak";

inline std::filesystem::path header_path(const std::filesystem::path& dir) {
  return dir / kHeaderFile;
}
inline std::filesystem::path index_path(const std::filesystem::path& dir) {
  return dir / kIndexFile;
}
// <dir>/<sub>/<stem>.<ext>
inline std::filesystem::path object_path(const std::filesystem::path& dir, std::string_view sub,
                                         std::string_view stem, std::string_view ext) {
  std::string name;
  name.reserve(stem.size() + 1 + ext.size());
  name.append(stem).append(".").append(ext);
  return dir / sub / name;
}

}  // namespace wf::vault::layout

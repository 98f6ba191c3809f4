// A KeePass database as staged import items: groups become folder paths, the
// recycle bin is left out, attachments wait in an encrypted spool file until the
// commit streams them into the vault.
#pragma once

#include <filesystem>
#include <memory>

#include "portability/kdbx/kdbx.hpp"
#include "wf/app/errors.hpp"
#include "wf/app/staged_import.hpp"

namespace wf::app::kdbx {

// Attachment bytes between the read and the commit: an unnamed temporary file,
// encrypted under a key that lives only in this object. Sources made from it
// share it, and it goes when the last of them does.
class AttachmentSpool final : public BinarySink {
 public:
  static Result<std::shared_ptr<AttachmentSpool>> create();
  ~AttachmentSpool() override;
  AttachmentSpool(const AttachmentSpool&) = delete;
  AttachmentSpool& operator=(const AttachmentSpool&) = delete;

  Result<void> begin(std::uint32_t index, std::uint64_t size) override;
  Result<void> write(std::span<const std::uint8_t> chunk) override;
  Result<void> end() override;

  // The size of binary `index` as written, or none when the file had no such binary.
  std::optional<std::uint64_t> size(std::uint32_t index) const;
  // Copies binary `index` to the sink in chunks.
  std::expected<void, std::string> copy(std::uint32_t index, const AttachmentSink& sink) const;

 private:
  AttachmentSpool() = default;
  struct Span {
    std::uint64_t offset = 0, size = 0;
  };
  int fd_ = -1;
  crypto::Key key_;
  std::array<std::uint8_t, 24> nonce_{};
  std::vector<std::optional<Span>> spans_;
  std::uint32_t current_ = 0;
  std::uint64_t end_ = 0;
};

// The staged items; the spool must hold the document's binaries.
StagedImport to_staged(const Document& doc, const std::shared_ptr<AttachmentSpool>& spool);

// Reads the file (key derivation included: run it off the main thread) and stages it.
Result<StagedImport> stage_file(const std::filesystem::path& path, const Credentials& credentials,
                                const Limits& limits = {});

// The failure as a command answers it; the message is the reader's own.
CommandError command_error(const KdbxError& e);

}  // namespace wf::app::kdbx

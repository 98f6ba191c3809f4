// What an import preview read from another password manager's export, waiting
// for the commit: items with their structure (folder path, favourite, custom
// fields, one-time codes, password history, attachments). Every secret string
// wipes itself when its item goes; attachments are not held here but read from
// their source while the commit streams them into the vault's files.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wf/crypto/secret.hpp"
#include "wf/vault/record.hpp"

namespace wf::app {

// Takes an attachment's bytes in order, in chunks of any size. An error ends
// the copy; the source passes it back unchanged.
using AttachmentSink =
    std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;
// Writes every byte of one attachment to the sink. Called during the commit, on
// the commit's thread, once per attempt; an error text says why the file could
// not be read and is counted as a file not imported.
using AttachmentSource = std::function<std::expected<void, std::string>(const AttachmentSink&)>;

struct StagedAttachment {
  std::string name;
  std::uint64_t size = 0;  // as the source tells it, for the preview
  AttachmentSource source;
};

struct StagedField {
  // A template key of the item's type ("username", "password", "url",
  // "number"...), "url" again for a further website, or empty for a custom field.
  std::string key;
  std::string label;
  vault::FieldKind kind = vault::FieldKind::text;  // secret for a hidden custom field
  crypto::SecretString value;
};

struct StagedHistory {
  crypto::SecretString password;
  std::int64_t replaced_at = 0;  // milliseconds since the epoch; 0 when the source has no time
};

struct StagedItem {
  // One of the item model's type names: "login", "secure_note", "credit_card",
  // "identity", "ssh_key", "wi_fi".
  std::string type = "login";
  crypto::SecretString name;
  std::vector<StagedField> fields;
  crypto::SecretString notes;
  std::vector<crypto::SecretString> tags;
  bool favorite = false;
  // The source's group path, outermost first ({"Internet", "Mail"}); empty for none.
  std::vector<std::string> folder;
  std::optional<crypto::SecretString> totp;  // an otpauth URI or a bare secret
  std::vector<StagedHistory> history;
  std::vector<StagedAttachment> attachments;
  std::optional<std::int64_t> created_at, updated_at;  // milliseconds since the epoch
  // What the source kept that the vault does not ("expiry time", "icon"): the
  // preview counts them, nothing else reads them.
  std::vector<std::string> not_carried;
  // Set by the preview: the vault already has an item of this name, user name,
  // password and host. The commit skips it unless asked to keep duplicates.
  bool duplicate = false;

  // The first field with this key, or null.
  const StagedField* field(std::string_view key) const {
    for (const StagedField& f : fields) {
      if (f.key == key) return &f;
    }
    return nullptr;
  }
};

// The reason given for entries a source keeps as deleted.
inline constexpr std::string_view kInRecycleBin = "in the recycle bin";

// Records the source had that no item comes from, by reason, in first-seen order.
struct SkipCounts {
  std::vector<std::pair<std::string, std::uint64_t>> reasons;
  void add(std::string_view reason, std::uint64_t n = 1) {
    for (auto& [r, count] : reasons) {
      if (r == reason) {
        count += n;
        return;
      }
    }
    reasons.emplace_back(std::string(reason), n);
  }
  std::uint64_t total() const noexcept {
    std::uint64_t t = 0;
    for (const auto& [r, count] : reasons) t += count;
    return t;
  }
};

// The items read by an import preview, waiting for commit.
struct StagedImport {
  std::string format;  // "Bitwarden", "KeePassXC", "Bitwarden JSON", "KeePass KDBX 4"...
  std::vector<StagedItem> items;
  SkipCounts skipped;
  void clear() noexcept {
    items.clear();
    skipped.reasons.clear();
    format.clear();
  }
};

// What a commit that a Lock cut short had saved, told once after the next
// unlock so the user knows what to import again. Held in memory only.
struct InterruptedImport {
  std::uint64_t imported = 0;  // items saved before the Lock
  std::uint64_t total = 0;     // items the commit was given
  std::uint64_t folders_created = 0;
  std::uint64_t without_folder = 0;  // of the imported, those in no folder
  // The folders that took items, most items first (a few), and how many others did.
  std::vector<std::pair<std::string, std::uint64_t>> folders;
  std::uint64_t other_folders = 0;
};

// A group path as one folder name: segments trimmed and joined with " / ",
// control characters made spaces, cut to the folder-name length at a character
// boundary. Empty when no segment has text.
std::string folder_path_name(std::span<const std::string> path);

}  // namespace wf::app

// Readable copies leaving the vault (CSV export, the recovery sheet) and
// logins coming in from other password managers' CSV exports.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <system_error>

#include "commands/commands.hpp"
#include "items/access.hpp"
#include "portability/bitwarden.hpp"
#include "portability/commit.hpp"
#include "portability/export.hpp"
#include "portability/import.hpp"
#include "portability/kdbx/stage.hpp"
#include "portability/staging.hpp"
#include "wf/crypto/text.hpp"
#include "wf/vault/csv.hpp"
#include "wf/vault/fsio.hpp"

namespace wf::app::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSheetTitle = "Save recovery sheet";
constexpr std::string_view kSheetName = "wrenfold-recovery-sheet.txt";
constexpr std::string_view kExportTitle = "Export vault as plain text";
constexpr std::string_view kExportName = "wrenfold-export.csv";
constexpr std::string_view kImportTitle = "Choose an export to import";
constexpr std::string_view kImportIncomplete = "The import did not complete.";
constexpr std::string_view kExportHeader = "name,username,password,url,notes,totp,folder,tags\n";

// Creates or truncates the file with the default permissions for new files and
// writes the bytes in one piece, without a temporary file: the user chose this
// exact path. Answers the errno of the first failure; a failure may leave a
// partly written file.
std::expected<void, int> write_whole_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return std::unexpected(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems only report a failed write at close.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

struct SheetArgs {
  std::string body;
};
constexpr auto fields_of(json::Tag<SheetArgs>) {
  return json::record<SheetArgs>("SheetArgs", json::Order::declared,
                                 json::field<&SheetArgs::body>("body"));
}

Outcome recovery_sheet_save(Context& ctx, SheetArgs& args) {
  const std::string& body = args.body;
  AppState& state = ctx.state;
  auto chosen = local_path(state.platform().save_file(kSheetTitle, kSheetName, {}));
  if (!chosen) return json::Value();
  auto path = writable_destination(state, std::move(chosen));
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto written = write_whole_file(*path, body); !written) {
    return std::unexpected(CommandError::record(
        "io", "Could not write the sheet: " + std::generic_category().message(written.error())));
  }
  return json::Value(path->string());
}

// ---- CSV export ----

struct ExportArgs {
  crypto::SecretString master_password;
};
constexpr auto fields_of(json::Tag<ExportArgs>) {
  return json::record<ExportArgs>("ExportArgs", json::Order::declared,
                                  json::field<&ExportArgs::master_password>("masterPassword"));
}

// The fields without a column of their own go into the notes cell as
// "Label: value" lines, so an export keeps every value the user kept. A value
// keeps its line breaks: the cell is quoted.
void append_extra_lines(crypto::WipingText& notes, const vault::ItemSecret& record, bool favorite) {
  bool first = true;
  auto line = [&](std::string_view label, std::string_view value) {
    if (first) {
      if (!notes.view().empty()) notes += "\n\n";
      first = false;
    } else {
      notes += '\n';
    }
    notes += label;
    notes += ": ";
    notes += value;
  };
  const vault::Field* columns[] = {record.field("username"), record.field("password"),
                                   record.field("url")};
  for (const vault::Field& f : record.fields) {
    if (f.value.view().empty()) continue;
    if (std::ranges::find(columns, &f) != std::end(columns)) continue;
    line(f.label.empty() ? std::string_view(f.key) : std::string_view(f.label), f.value.view());
  }
  if (favorite) line("Favorite", "yes");
}

Outcome export_csv(Context& ctx, ExportArgs& args) {
  AppState& state = ctx.state;
  crypto::SecretString& pw = args.master_password;
  // A plain-text copy of every secret needs the master password, whoever sits
  // at the unlocked vault. The check derives a key: it runs on a copy of the
  // header, outside the session lock.
  std::optional<LockWatch> watch;
  std::optional<vault::VaultHeader> header;
  {
    auto slot = state.session.lock();
    auto v = items::unlocked_vault(state, slot);
    if (!v) {
      pw.clear();
      return std::unexpected(std::move(v.error()));
    }
    header = (*v)->header;
    watch.emplace(state);  // while the lock is held: a Lock after this one is seen
  }
  {
    // The unwrapped key is only the proof: it is wiped at the end of this block.
    auto unwrapped = vault::unwrap_attempt(*header, pw.bytes());
    pw.clear();
    if (watch->locked_since())
      return std::unexpected(vault::VaultError(vault::VaultError::Kind::locked));
    if (!unwrapped && unwrapped.error() == vault::VaultError::Kind::wrong_password) {
      return std::unexpected(
          CommandError::record(vault::VaultError::Kind::wrong_password, kNotCurrentPassword));
    }
    if (!unwrapped) return std::unexpected(CommandError(unwrapped.error()));
  }

  auto chosen = local_path(state.platform().save_file(kExportTitle, kExportName, {}));
  if (!chosen) return json::Value();
  // Never among the vault's own files, where it could replace one of them.
  auto path = writable_destination(state, std::move(chosen));
  if (!path) return std::unexpected(std::move(path.error()));
  // What the rows need is copied under a brief hold of the session lock; the
  // records are read and opened without it, so a lock never waits for the
  // export, and it stops the export at the next record.
  struct Row {
    vault::Id id;
    std::string name, folder, tags;
    bool favorite = false;
  };
  std::vector<Row> rows;
  crypto::Key record_key;
  fs::path dir;
  {
    auto slot = state.session.lock();
    auto v = items::unlocked_vault(state, slot);
    if (!v) return std::unexpected(std::move(v.error()));
    if (watch->locked_since())
      return std::unexpected(vault::VaultError(vault::VaultError::Kind::locked));
    const vault::VaultIndex& index = (*v)->session->index;
    std::map<vault::Id, std::string_view> folders;
    for (const auto& f : index.folders) folders.emplace(f.id, f.name);
    rows.reserve(index.entries.size());
    for (const auto& e : index.entries) {
      Row row{e.id, e.name, {}, {}, e.favorite};
      if (e.folder) {
        if (auto it = folders.find(*e.folder); it != folders.end()) row.folder = it->second;
      }
      for (std::size_t i = 0; i < e.tags.size(); ++i) row.tags += (i ? "," : "") + e.tags[i];
      rows.push_back(std::move(row));
    }
    record_key = (*v)->session->keys.record();
    dir = (*v)->dir;
  }
  crypto::WipingText text;
  text += kExportHeader;
  for (const Row& row : rows) {
    if (watch->locked_since())
      return std::unexpected(vault::VaultError(vault::VaultError::Kind::locked));
    auto record = vault::read_record_file(dir, record_key, row.id);
    if (!record) {
      // Deleted since the rows were copied: it is no longer in the vault.
      if (record.error() == vault::VaultError::Kind::not_found) continue;
      return std::unexpected(CommandError(record.error()));
    }
    crypto::WipingText notes;
    notes += record->notes.view();
    append_extra_lines(notes, *record, row.favorite);
    auto field = [&](std::string_view key) {
      const vault::Field* f = record->field(key);
      return f != nullptr ? f->value.view() : std::string_view();
    };
    const std::string_view values[] = {row.name,          field("username"),
                                       field("password"), field("url"),
                                       notes.view(),      record->totp ? record->totp->view() : "",
                                       row.folder,        row.tags};
    for (std::size_t i = 0; i < std::size(values); ++i) {
      if (i > 0) text += ',';
      vault::append_csv_value(text, values[i]);
    }
    text += '\n';
  }
  if (watch->locked_since())
    return std::unexpected(vault::VaultError(vault::VaultError::Kind::locked));
  if (auto saved = portability::save_csv_export(*path, text.view()); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return json::Value(path->string());
}

// ---- Import ----

// The file kinds an import reads, with the picker's filter for each.
struct ImportKind {
  std::string_view name;
  FileFilter filter;
};
const std::array<ImportKind, 3>& import_kinds() {
  static const std::array<ImportKind, 3> kinds = {{
      {"csv", {"CSV export", {"csv", "txt"}}},
      {"bitwarden_json", {"Bitwarden JSON export", {"json"}}},
      {"kdbx", {"KeePass database", {"kdbx"}}},
  }};
  return kinds;
}

struct PreviewArgs {
  std::optional<std::string> kind;
  std::optional<crypto::SecretString> password;  // a KeePass database's
  std::optional<std::string> key_file;           // a KeePass database's key file
};
constexpr auto fields_of(json::Tag<PreviewArgs>) {
  return json::record<PreviewArgs>("PreviewArgs", json::Order::declared,
                                   json::field<&PreviewArgs::kind>("kind", json::optional),
                                   json::field<&PreviewArgs::password>("password", json::optional),
                                   json::field<&PreviewArgs::key_file>("keyFile", json::optional));
}

// A KeePass database is read whole by its own reader (key derivation included,
// so never on the main thread); its attachments wait in an encrypted spool.
std::expected<StagedImport, CommandError> read_kdbx(const fs::path& path, PreviewArgs& args) {
  kdbx::Credentials credentials;
  if (args.password) credentials.password = std::move(*args.password);
  if (args.key_file) {
    auto key =
        vault::read_whole_secret_file(fs::path(*args.key_file), portability::kMaxImportBytes);
    if (!key) {
      return std::unexpected(
          CommandError::record("bad_key_file", "The key file could not be read."));
    }
    credentials.key_file = std::move(*key);
  }
  auto staged = kdbx::stage_file(path, credentials);
  if (!staged) return std::unexpected(kdbx::command_error(staged.error()));
  return std::move(*staged);
}

std::expected<StagedImport, CommandError> read_text_import(std::string_view kind,
                                                           const fs::path& path) {
  auto too_large = [] {
    return std::unexpected(CommandError::record(vault::VaultError::Kind::too_large,
                                                "That file is too large to import."));
  };
  std::error_code ec;
  if (const auto size = fs::file_size(path, ec); !ec && size > portability::kMaxImportBytes) {
    return too_large();
  }
  // The read is bounded too: the file may grow, or be no regular file at all.
  auto bytes = vault::read_whole_secret_file(path, portability::kMaxImportBytes);
  if (!bytes && bytes.error() == std::errc::file_too_large) return too_large();
  // A FIFO, a device or a folder: refused without waiting for a writer.
  if (!bytes && bytes.error() == std::errc::not_supported) {
    return std::unexpected(CommandError::unreadable_file());
  }
  const std::string_view text =
      bytes ? std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())
            : std::string_view();
  if (!bytes || !crypto::utf8::valid(text)) {
    return std::unexpected(
        CommandError::record("storage_error", "That file could not be read as text."));
  }
  auto parsed = kind == "bitwarden_json" ? portability::parse_bitwarden_json(text)
                                         : portability::parse_export(text);
  bytes->assign(bytes->size(), 0);  // the wiping allocator wipes again on release
  return parsed;
}

Outcome import_preview(Context& ctx, PreviewArgs& args) {
  AppState& state = ctx.state;
  const std::string kind = args.kind.value_or("csv");
  const auto* chosen = std::ranges::find(import_kinds(), kind, &ImportKind::name);
  if (chosen == import_kinds().end()) {
    return std::unexpected(
        invalid_arg("import_preview", "kind", "expected csv, bitwarden_json or kdbx"));
  }
  if (kind != "kdbx" && (args.password || args.key_file)) {
    const std::string_view key = args.password ? "password" : "keyFile";
    return std::unexpected(invalid_arg("import_preview", key, "only a KeePass database takes it"));
  }
  const std::vector<FileFilter> filters = {chosen->filter};
  auto path = local_path(state.platform().pick_file(kImportTitle, filters));
  if (!path) return json::Value();
  auto parsed = kind == "kdbx" ? read_kdbx(*path, args) : read_text_import(kind, *path);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (auto sized = portability::check_value_sizes(*parsed); !sized) {
    return std::unexpected(std::move(sized.error()));
  }
  (void)portability::mark_duplicates(state, *parsed);
  json::Value preview = portability::preview_json(*parsed);
  {
    auto staged = state.staged_import.lock();
    if (staged.poisoned()) {
      return std::unexpected(CommandError::import_state_unavailable());
    }
    *staged = std::move(*parsed);  // the items replaced wipe themselves
  }
  return preview;
}

// The key file of a KeePass database, chosen before its preview.
Outcome import_pick_key_file(Context& ctx, NoArgs&) {
  auto path = local_path(ctx.state.platform().pick_file("Choose the key file", {}));
  if (!path) return json::Value();
  return json::Value(path->string());
}

struct CommitArgs {
  std::optional<std::string> folder_name;
  bool include_duplicates = false;
};
constexpr auto fields_of(json::Tag<CommitArgs>) {
  return json::record<CommitArgs>(
      "CommitArgs", json::Order::declared,
      json::field<&CommitArgs::folder_name>("folderName", json::optional),
      json::field<&CommitArgs::include_duplicates>("includeDuplicates", json::optional));
}

Outcome import_commit(Context& ctx, CommitArgs& args) {
  portability::CommitOptions options;
  if (args.folder_name) options.folder_name = *args.folder_name;
  options.include_duplicates = args.include_duplicates;
  auto done = portability::commit_staged(ctx.state, options);
  if (!done) return std::unexpected(std::move(done.error()));
  return done->json();
}

// What the last commit a Lock cut short had kept, answered once to the
// unlocked vault (the folder names are the vault's), else null.
Outcome import_interrupted(Context& ctx, NoArgs&) {
  AppState& state = ctx.state;
  auto slot = state.session.lock();
  auto v = items::unlocked_vault(state, slot);
  if (!v) return std::unexpected(std::move(v.error()));
  auto note = state.interrupted_import.lock();
  if (note.poisoned()) return std::unexpected(CommandError::import_state_unavailable());
  if (!note->has_value()) return json::Value();
  json::Value out = portability::interrupted_json(**note);
  note->reset();
  return out;
}

Outcome import_cancel(Context& ctx, NoArgs&) {
  auto staged = ctx.state.staged_import.lock();
  if (!staged.poisoned()) staged->clear();
  return json::Value();
}

}  // namespace

std::span<const Command> portability_commands() {
  static constexpr std::array kCommands = {
      command<recovery_sheet_save>("recovery_sheet_save", Runs::task,
                                   "Saving the sheet did not complete."),
      command<export_csv>("export_csv", Runs::task, "The export did not complete."),
      command<import_preview>("import_preview", Runs::task, kImportIncomplete),
      command<import_commit>("import_commit", Runs::task, kImportIncomplete),
      command<import_cancel>("import_cancel", Runs::main),
      command<import_interrupted>("import_interrupted", Runs::main),
      command<import_pick_key_file>("import_pick_key_file", Runs::task, kImportIncomplete),
  };
  return kCommands;
}

}  // namespace wf::app::commands

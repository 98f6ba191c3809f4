// File commands: listing, previews, environment values, adding, replacing,
// exporting, renaming and deleting stored files. Dialogs are shown without the
// session lock; each command holds it only around its vault work, and the ones
// that stream a whole file hold it only to start and to finish (SessionJob).
#include <algorithm>
#include <array>

#include "commands/commands.hpp"
#include "commands/read_item.hpp"
#include "files/session_job.hpp"
#include "items/access.hpp"
#include "wf/app/clipboard.hpp"
#include "wf/app/files.hpp"
#include "wf/crypto/text.hpp"
#include "wf/vault/file_classify.hpp"
#include "wf/vault/files.hpp"
#include "wf/vault/fsio.hpp"

namespace wf::app::commands {

namespace fs = std::filesystem;

namespace {

using items::fail;
using vault::VaultError;

constexpr std::string_view kAddTitle = "Add secure files";
constexpr std::string_view kReplaceTitle = "Choose the replacement file";
constexpr std::string_view kExportTitle = "Export file";
// Given only to the three commands registered as Runs::task below; the Runs::main commands carry
// no such text.
constexpr std::string_view kIncomplete = "The file operation did not complete.";

// The deduced return type lets one wrapper serve callbacks that give back a SecretString, a
// std::string or an Outcome.
template <class F>
auto with_vault(Context& ctx, F&& f) {
  return items::with_unlocked_vault(ctx.state, std::forward<F>(f));
}

// The VaultError converts to a CommandError on return, so a failed lookup here has the same form
// as an error passed on from the vault functions.
CommandError not_found() {
  return VaultError(VaultError::Kind::not_found);
}

// A missing id is sent as an explicit null, so the folder and attachedTo keys are present in every
// row.
json::Value optional_id(const std::optional<vault::Id>& id) {
  return id ? json::Value(id->hex()) : json::Value(nullptr);
}

// The sensitivity text is sent as stored, even when parse_sensitivity does not recognise it. Only
// the note depends on the parse: it is null both for an unrecognised level and for a level that
// has no note.
json::Value listing_row(const vault::FileEntry& f) {
  const auto sensitivity = vault::parse_sensitivity(f.sensitivity);
  const auto note = sensitivity ? vault::sensitivity_note(*sensitivity) : std::nullopt;
  json::Array tags;
  for (const auto& t : f.tags) tags.emplace_back(t);
  return json::Value::object({
      {"id", f.id.hex()},
      {"name", f.name},
      {"mime", f.mime},
      {"size", f.size},
      {"folder", optional_id(f.folder)},
      {"tags", json::Value(std::move(tags))},
      {"favorite", f.favorite},
      {"createdAt", f.created_at},
      {"updatedAt", f.updated_at},
      {"attachedTo", optional_id(f.attached_to)},
      {"sensitivity", f.sensitivity},
      {"sensitivityNote", note ? json::Value(*note) : json::Value(nullptr)},
      {"previewable", vault::previewable_type(f.mime)},
      {"isEnv", vault::is_env_file_name(f.name)},
  });
}

// The view borrows the bytes of `b`, so it must not outlive them. Nothing is validated here:
// callers pass the view through utf8::lossy or test it with utf8::valid before using it as text.
std::string_view as_text(const crypto::SecretBytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Shared by the reveal and the copy command, which both find their value through env_value.
struct EnvKeyArgs {
  vault::Id id;
  std::string key;
};
constexpr auto fields_of(json::Tag<EnvKeyArgs>) {
  return json::record<EnvKeyArgs>("EnvKeyArgs", json::Order::declared,
                                  json::field<&EnvKeyArgs::id, read_id>("id"),
                                  json::field<&EnvKeyArgs::key>("key"));
}

struct AddDialogArgs {
  std::optional<vault::Id> attached_to;
};
// attachedTo is marked optional, so files can be added without tying them to another entry.
constexpr auto fields_of(json::Tag<AddDialogArgs>) {
  return json::record<AddDialogArgs>(
      "AddDialogArgs", json::Order::declared,
      json::field<&AddDialogArgs::attached_to, read_optional_id>("attachedTo", json::optional));
}

struct RenameArgs {
  vault::Id id;
  std::string name;
};
constexpr auto fields_of(json::Tag<RenameArgs>) {
  return json::record<RenameArgs>("RenameArgs", json::Order::declared,
                                  json::field<&RenameArgs::id, read_id>("id"),
                                  json::field<&RenameArgs::name>("name"));
}

// The value of the first variable named `key` in the first 262,144 bytes.
std::expected<crypto::SecretString, CommandError> env_value(Context& ctx, const EnvKeyArgs& args) {
  // The return type is spelled out because the branches return different types: a moved
  // SecretString and the results of fail.
  return with_vault(ctx, [&](vault::Vault& v) -> std::expected<crypto::SecretString, CommandError> {
    auto head = vault::read_head(v, args.id);
    if (!head) return fail(head.error());
    // Invalid UTF-8 does not fail the lookup. file_preview decodes the head in the same way, so a
    // key it listed is found here under the same name.
    const crypto::SecretString text(crypto::utf8::lossy(as_text(head->bytes)));
    for (auto& var : vault::parse_env_file(text.view())) {
      // The loop binds by non-const reference so that the value can be moved out of the parsed
      // list instead of copied. The comparison is exact: "path" does not find "PATH".
      if (var.name.view() == args.key) return std::move(var.value);
    }
    // A variable that starts beyond the bytes read ends here too, and is reported like one that
    // does not exist.
    return fail(not_found());
  });
}

Outcome files_list(Context& ctx, NoArgs&) {
  // Declared outside the callback so that sorting and building the reply happen after with_vault
  // has returned. Each row is paired with its lower-cased name, which serves as sort key and is
  // not sent.
  std::vector<std::pair<std::string, json::Value>> rows;
  auto listed = with_vault(ctx, [&](vault::Vault& v) -> Outcome {
    for (const auto& f : v.session->index.files) rows.emplace_back(f.name_lower, listing_row(f));
    // This empty value only signals success; the result itself travels in `rows`.
    return json::Value();
  });
  if (!listed) return listed;
  // Byte order of the lower-cased names; equal names keep their index order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Array out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.second));
  return json::Value(std::move(out));
}

// The name decides first: an env file yields its keys, and for each value only whether it is set
// and how long it is. Otherwise a previewable type whose head is valid UTF-8 is returned as text.
// Whatever is left stays "binary" with null text and no keys.
Outcome file_preview(Context& ctx, IdArgs& args) {
  return with_vault(ctx, [&](vault::Vault& v) -> Outcome {
    const vault::FileEntry* entry = v.session->index.find_file(args.id);
    if (entry == nullptr) return fail(not_found());
    auto head = vault::read_head(v, args.id);
    if (!head) return fail(head.error());
    // Compares the full recorded size with what was read. With a head of 262,144 bytes, a file of
    // 300,000 bytes is truncated, while one of exactly 262,144 bytes is not.
    const bool truncated = head->record.size > head->bytes.size();
    json::Value text(nullptr);
    json::Array env_keys;
    std::string_view kind = "binary";
    if (vault::is_env_file_name(entry->name)) {
      kind = "env";
      const crypto::SecretString decoded(crypto::utf8::lossy(as_text(head->bytes)));
      for (const auto& var : vault::parse_env_file(decoded.view())) {
        env_keys.push_back(json::Value::object({
            {"key", var.name.view()},
            {"hasValue", !var.value.empty()},
            {"length", static_cast<std::uint64_t>(crypto::utf8::length(var.value.view()))},
        }));
      }
    } else if (vault::previewable_type(entry->mime) && crypto::utf8::valid(as_text(head->bytes))) {
      kind = "text";
      text = json::Value(as_text(head->bytes));
    }
    return json::Value::object({{"kind", kind},
                                {"text", std::move(text)},
                                {"envKeys", json::Value(std::move(env_keys))},
                                {"truncated", truncated}});
  });
}

Outcome file_reveal_env_value(Context& ctx, EnvKeyArgs& args) {
  auto value = env_value(ctx, args);
  if (!value) return fail(value.error());
  return json::Value(value->view());
}

// The value goes from here to the clipboard, marked as secret, and the reply is empty, so the
// window does not receive it.
Outcome file_copy_env_value(Context& ctx, EnvKeyArgs& args) {
  auto value = env_value(ctx, args);
  if (!value) return fail(value.error());
  auto copied = copy_to_clipboard(ctx.state, value->view(), ClipContent::secret);
  if (!copied) return fail(copied.error());
  return json::Value();
}

Outcome file_add_dialog(Context& ctx, AddDialogArgs& args) {
  AppState& state = ctx.state;
  auto chosen = state.platform().pick_files(kAddTitle);
  // A cancelled dialog is no error: the caller gets an empty list of ids.
  if (!chosen) return json::Value(json::Array{});
  std::vector<fs::path> paths;
  for (auto& p : *chosen) {
    // A choice that local_path does not accept is left out without an error. If three files are
    // picked and one has no local path, add_files is given two.
    if (auto local = local_path(p)) paths.push_back(std::move(*local));
  }
  auto added = add_files(state, paths, args.attached_to);
  if (!added) return fail(added.error());
  json::Array ids;
  for (const auto& id : *added) ids.emplace_back(id.hex());
  return json::Value(std::move(ids));
}

// Runs in three steps: begin checks the target, stage_content reads the new content into the job's
// folder, and commit puts it in place. The slow read lies between the two callbacks, so it does
// not hold the session lock.
Outcome file_replace(Context& ctx, IdArgs& args) {
  AppState& state = ctx.state;
  auto chosen = state.platform().pick_file(kReplaceTitle, {});
  // False means the dialog was cancelled; true is returned only after commit_content has
  // succeeded.
  if (!chosen) return json::Value(false);
  auto unreadable = [] { return fail(CommandError::unreadable_file()); };
  auto path = local_path(*chosen);
  if (!path) return unreadable();
  files::SessionJob job(state);
  auto begun = job.begin([&](vault::Vault& v) -> std::expected<void, CommandError> {
    // Both the key record and the index entry must exist before the chosen file is opened, so a
    // bad id fails before any content is staged.
    if (auto record = vault::load_key_record(v, args.id); !record) return fail(record.error());
    if (v.session->index.find_file(args.id) == nullptr) return fail(not_found());
    return {};
  });
  if (!begun) return fail(begun.error());
  // Only a regular file is read: a FIFO or device would block the reader.
  auto source = vault::open_regular_file(*path);
  if (!source) {
    // not_supported gets the same reply as a path that is not local; other system errors keep
    // their code inside a storage error.
    if (source.error() == std::errc::not_supported) return unreadable();
    return fail(VaultError::storage(source.error()));
  }
  auto staged = vault::stage_content(job.dir(), args.id, source->get(), {}, job.stop_check());
  // The failure may come from the stop check rather than from the disk, so the job is asked first
  // which error to report.
  if (!staged) return fail(job.stopped_or(staged.error()));
  // Set as soon as the commit callback runs, whatever commit_content then returns. If the job ends
  // without calling it, the staged content still belongs to this function and is discarded below.
  bool handed_over = false;
  auto replaced = job.commit([&](vault::Vault& v) -> Outcome {
    handed_over = true;
    if (auto r = vault::commit_content(v, *staged, state.clock().wall_ms()); !r) {
      return fail(r.error());
    }
    return json::Value(true);
  });
  if (!handed_over) vault::discard_staged_content(*staged);
  return replaced;
}

Outcome file_export(Context& ctx, IdArgs& args) {
  // The name is copied out of the index, because the dialog that suggests it is shown after the
  // hold has ended.
  auto name = with_vault(ctx, [&](vault::Vault& v) -> std::expected<std::string, CommandError> {
    const vault::FileEntry* entry = v.session->index.find_file(args.id);
    if (entry == nullptr) return fail(not_found());
    return entry->name;
  });
  if (!name) return fail(name.error());
  AppState& state = ctx.state;
  auto chosen = state.platform().save_file(kExportTitle, *name, {});
  // Null means cancelled; a finished export returns the path it was written to.
  if (!chosen) return json::Value(nullptr);
  // Never into the vault's own folder: the copy would replace vault files.
  auto dest = writable_destination(state, std::move(*chosen));
  if (!dest) return fail(dest.error());
  // The job starts only once the destination is settled, so it does not span the time the dialog
  // is open.
  files::SessionJob job(state);
  auto source = job.begin([&](vault::Vault& v) -> std::expected<vault::ExportSource, CommandError> {
    // Looked up a second time because the file may have been deleted while the dialog was open.
    if (v.session->index.find_file(args.id) == nullptr) return fail(not_found());
    auto opened = vault::open_export_source(v, args.id);
    if (!opened) return fail(opened.error());
    return std::move(*opened);
  });
  if (!source) return fail(source.error());
  auto written = vault::write_export(*source, *dest, job.stop_check());
  if (!written) return fail(job.stopped_or(written.error()));
  // A native path may hold bytes that are not UTF-8. The reply is then only a readable form, not a
  // path to open again.
  return json::Value(crypto::utf8::lossy(dest->native()));
}

Outcome file_rename(Context& ctx, RenameArgs& args) {
  const std::string trimmed(crypto::trim(args.name));
  // Tested after trimming and before the vault is used, so a name of three spaces is refused as
  // empty.
  if (trimmed.empty()) return fail(CommandError::record("empty_name", "A file needs a name."));
  return with_vault(ctx, [&](vault::Vault& v) -> Outcome {
    if (auto r = vault::rename_file(v, args.id, trimmed, ctx.state.clock().wall_ms()); !r) {
      return fail(r.error());
    }
    return json::Value(nullptr);
  });
}

Outcome file_delete(Context& ctx, IdArgs& args) {
  return with_vault(ctx, [&](vault::Vault& v) -> Outcome {
    if (auto r = vault::delete_file(v, args.id, ctx.state.clock().wall_ms()); !r)
      return fail(r.error());
    return json::Value(nullptr);
  });
}

}  // namespace

// The commands that open a dialog are the ones run as tasks. The table is static, so the returned
// span stays valid after the call.
std::span<const Command> file_commands() {
  static constexpr std::array kCommands = {
      command<files_list>("files_list", Runs::main),
      command<file_preview>("file_preview", Runs::main),
      command<file_reveal_env_value>("file_reveal_env_value", Runs::main),
      command<file_copy_env_value>("file_copy_env_value", Runs::main),
      command<file_add_dialog>("file_add_dialog", Runs::task, kIncomplete),
      command<file_replace>("file_replace", Runs::task, kIncomplete),
      command<file_export>("file_export", Runs::task, kIncomplete),
      command<file_rename>("file_rename", Runs::main),
      command<file_delete>("file_delete", Runs::main),
  };
  return kCommands;
}

}  // namespace wf::app::commands

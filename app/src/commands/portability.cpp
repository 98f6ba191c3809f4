// Readable copies leaving the vault: the recovery sheet.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "commands/commands.hpp"

namespace wf::app::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSheetTitle = "Save recovery sheet";
constexpr std::string_view kSheetName = "wrenfold-recovery-sheet.txt";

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

// A save dialog's answer counts only as an absolute local path.
std::optional<fs::path> local_path(std::optional<fs::path> chosen) {
  if (!chosen || chosen->empty() || !chosen->is_absolute()) return std::nullopt;
  return chosen;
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
  Platform& platform = ctx.state.platform();
  auto result = ctx.runtime.blocking([&platform, &body]() -> Outcome {
    auto path = local_path(platform.save_file(kSheetTitle, kSheetName, {}));
    if (!path) return json::Value();
    if (auto written = write_whole_file(*path, body); !written) {
      return std::unexpected(CommandError::record(
          "io", "Could not write the sheet: " + std::generic_category().message(written.error())));
    }
    return json::Value(path->string());
  });
  if (!result) return std::unexpected(CommandError::internal("Saving the sheet did not complete."));
  return std::move(*result);
}

}  // namespace

std::span<const Command> portability_commands() {
  static constexpr std::array kCommands = {
      command<recovery_sheet_save>("recovery_sheet_save", Runs::task),
  };
  return kCommands;
}

}  // namespace wf::app::commands

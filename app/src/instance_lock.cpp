#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "wf/app/process.hpp"
#include "wf/app/state.hpp"

namespace wf::app {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Unsigned 32-bit decimal; a leading "+" is accepted.
std::optional<std::uint32_t> parse_pid(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

bool lock_is_live(std::uint32_t pid) {
  auto r = run_process({"/bin/kill", "-0", std::to_string(pid)});
  if (!r) return true;  // cannot tell: assume another copy holds it
  if (r->success()) return true;
  std::string err = r->err;
  std::transform(err.begin(), err.end(), err.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool stale = err.find("no such process") != std::string::npos ||
                     err.find("no such pid") != std::string::npos ||
                     err.find("illegal process id") != std::string::npos;
  return !stale;
}

}  // namespace

InstanceLock acquire_instance_lock(const fs::path& vault_dir) {
  const fs::path file = vault_dir / ".lock";
  const auto self = static_cast<std::uint32_t>(getpid());
  if (auto text = read_text(file)) {
    if (auto pid = parse_pid(trim(*text)); pid && *pid != self && lock_is_live(*pid)) {
      return InstanceLock::held_elsewhere;
    }
  }
  std::error_code ec;
  fs::create_directories(vault_dir, ec);
  if (ec) return InstanceLock::storage_error;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << self;
  out.close();
  if (!out) return InstanceLock::storage_error;
  return InstanceLock::taken;
}

void release_instance_lock(const fs::path& vault_dir) {
  const fs::path file = vault_dir / ".lock";
  auto text = read_text(file);
  if (!text) return;
  if (trim(*text) == std::to_string(getpid())) {
    std::error_code ec;
    fs::remove(file, ec);
  }
}

}  // namespace wf::app

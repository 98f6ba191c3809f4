#include "harness_platform.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace wf::bridge {

void LineWriter::write(const json::Value& v) {
  crypto::WipingText line;  // a reply may carry a revealed secret
  json::append_to(line, v);
  line += '\n';
  // Straight to the descriptor: stdio's buffer would keep a copy that nobody wipes.
  std::lock_guard lk(mu_);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader has gone
    done += static_cast<std::size_t>(n);
  }
}

void HarnessPlatform::queue_dialog_answers(const json::Array& answers) {
  std::lock_guard lk(mu_);
  for (const auto& a : answers) answers_.push_back(a);
}

std::optional<std::string> HarnessPlatform::clipboard_text() {
  std::lock_guard lk(mu_);
  if (!clipboard_) return std::nullopt;
  return clipboard_->str();
}

bool HarnessPlatform::clipboard_secret() {
  std::lock_guard lk(mu_);
  return clipboard_content_ == app::ClipContent::secret;
}

void HarnessPlatform::clipboard_set(std::string_view text) {
  std::lock_guard lk(mu_);
  clipboard_ = crypto::SecretString(text);
  clipboard_content_ = app::ClipContent::plain;
}

void HarnessPlatform::clipboard_fail(std::optional<bool> read, std::optional<bool> write) {
  std::lock_guard lk(mu_);
  if (read) fail_read_ = *read;
  if (write) fail_write_ = *write;
}

json::Value HarnessPlatform::opened() {
  std::lock_guard lk(mu_);
  return json::Value(opened_);
}

void HarnessPlatform::set_open_fails(bool fail) {
  std::lock_guard lk(mu_);
  open_fails_ = fail;
}

json::Value HarnessPlatform::next_answer(std::string_view kind, std::string_view title,
                                         std::optional<std::string_view> suggested,
                                         const std::vector<app::FileFilter>& filters,
                                         std::optional<std::string_view> message) {
  json::Array filter_list;
  for (const auto& f : filters) {
    json::Array exts;
    for (const auto& e : f.extensions) exts.emplace_back(e);
    filter_list.push_back(
        json::Value::object({{"name", f.name}, {"extensions", json::Value(exts)}}));
  }
  emit("harness:dialog",
       json::Value::object({{"kind", kind},
                            {"title", title},
                            {"suggestedName", suggested ? json::Value(*suggested) : json::Value()},
                            {"filters", json::Value(std::move(filter_list))},
                            {"message", message ? json::Value(*message) : json::Value()}}));
  std::lock_guard lk(mu_);
  if (answers_.empty()) return json::Value();  // an unanswered dialog is cancelled
  json::Value a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

std::optional<std::filesystem::path> HarnessPlatform::pick_file(
    std::string_view title, const std::vector<app::FileFilter>& filters) {
  json::Value a = next_answer("pick_file", title, std::nullopt, filters, std::nullopt);
  if (!a.is_string()) return std::nullopt;
  return std::filesystem::path(a.as_string());
}

std::optional<std::vector<std::filesystem::path>> HarnessPlatform::pick_files(
    std::string_view title) {
  json::Value a = next_answer("pick_files", title, std::nullopt, {}, std::nullopt);
  if (a.is_string()) return std::vector<std::filesystem::path>{a.as_string()};
  if (!a.is_array()) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  for (const auto& p : a.as_array()) {
    if (p.is_string()) paths.emplace_back(p.as_string());
  }
  return paths;
}

std::optional<std::filesystem::path> HarnessPlatform::save_file(
    std::string_view title, std::string_view suggested_name,
    const std::vector<app::FileFilter>& filters) {
  json::Value a = next_answer("save_file", title, suggested_name, filters, std::nullopt);
  if (!a.is_string()) return std::nullopt;
  return std::filesystem::path(a.as_string());
}

bool HarnessPlatform::confirm(std::string_view title, std::string_view message) {
  json::Value a = next_answer("confirm", title, std::nullopt, {}, message);
  return a.is_bool() && a.as_bool();
}

bool HarnessPlatform::clipboard_read(std::optional<crypto::SecretString>& out) {
  std::lock_guard lk(mu_);
  if (fail_read_) return false;
  out = clipboard_;
  return true;
}

bool HarnessPlatform::clipboard_write(std::string_view text, app::ClipContent content) {
  std::lock_guard lk(mu_);
  if (fail_write_) return false;
  clipboard_ = crypto::SecretString(text);
  clipboard_content_ = content;
  return true;
}

bool HarnessPlatform::open_url(std::string_view url) {
  std::lock_guard lk(mu_);
  opened_.emplace_back(url);
  return !open_fails_;
}

void HarnessPlatform::emit(std::string_view event, const json::Value& payload) {
  out_.write(json::Value::object({{"event", event}, {"payload", payload}}));
}

}  // namespace wf::bridge

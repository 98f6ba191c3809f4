// The platform of the headless bridge: scripted dialogs, an in-memory
// clipboard and a recording opener. Events and replies are written as JSON
// lines on stdout.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "wf/app/platform.hpp"

namespace wf::bridge {

// One JSON object per line, written whole and flushed, from any thread.
class LineWriter {
 public:
  void write(const json::Value& v);

 private:
  std::mutex mu_;
};

class HarnessPlatform : public app::Platform {
 public:
  explicit HarnessPlatform(LineWriter& out) : out_(out) {}

  // Controls.
  void queue_dialog_answers(const json::Array& answers);
  std::optional<std::string> clipboard_text();
  // Whether the text was offered as a secret (the desktop's password-manager hint).
  bool clipboard_secret();
  void clipboard_set(std::string_view text);
  void clipboard_fail(std::optional<bool> read, std::optional<bool> write);
  json::Value opened();
  void set_open_fails(bool fail);

  // Platform.
  std::optional<std::filesystem::path> pick_file(
      std::string_view title, const std::vector<app::FileFilter>& filters) override;
  std::optional<std::vector<std::filesystem::path>> pick_files(std::string_view title) override;
  std::optional<std::filesystem::path> save_file(
      std::string_view title, std::string_view suggested_name,
      const std::vector<app::FileFilter>& filters) override;
  bool confirm(std::string_view title, std::string_view message) override;
  bool clipboard_read(std::optional<crypto::SecretString>& out) override;
  bool clipboard_write(std::string_view text, app::ClipContent content) override;
  bool open_url(std::string_view url) override;
  void emit(std::string_view event, const json::Value& payload) override;

 private:
  json::Value next_answer(std::string_view kind, std::string_view title,
                          std::optional<std::string_view> suggested,
                          const std::vector<app::FileFilter>& filters,
                          std::optional<std::string_view> message);

  LineWriter& out_;
  std::mutex mu_;
  std::deque<json::Value> answers_;
  std::optional<crypto::SecretString> clipboard_;
  app::ClipContent clipboard_content_ = app::ClipContent::plain;
  bool fail_read_ = false;
  bool fail_write_ = false;
  json::Array opened_;
  bool open_fails_ = false;
};

}  // namespace wf::bridge

/*
 * Stands in for the desktop while a test drives the core. Each dialog is first announced as an
 * event line and then answered from the front of a queue, so a test queues its answers before the
 * call that needs them. The clipboard, the opened URLs and the keychain live in memory, where the
 * controls set them and the core's calls read or change them. Platform and keychain each guard
 * their state with a mutex of their own. Events are written and approval callbacks run with the
 * platform's mutex released, so neither can block or re-enter it.
 */
#include "harness_platform.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "wf/crypto/text.hpp"

namespace wf::bridge {

// Builds the whole line before taking the lock, so threads wait for each other only while bytes go
// out.
void LineWriter::write(const json::Value& v) {
  crypto::WipingText line;  // a reply may carry a revealed secret
  json::append_to(line, v);
  // Part of the same buffer as the object, so no other thread's line can land before the line end.
  line += '\n';
  // Straight to the descriptor: stdio's buffer would keep a copy that nobody wipes.
  std::lock_guard lk(mu_);
  // A write may take only part of the line: of 100 bytes with 60 taken, the next round offers the
  // 40 from offset 60.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    // A signal came before any byte was written, so the same bytes are offered again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader has gone
    done += static_cast<std::size_t>(n);
  }
}

ScriptedKeychain::Script ScriptedKeychain::script() {
  std::lock_guard lk(mu_);
  return script_;
}

// Replaces every status at once; to change a single one, start from what script() returns.
void ScriptedKeychain::set_script(const Script& s) {
  std::lock_guard lk(mu_);
  script_ = s;
}

void ScriptedKeychain::set_items(Items items) {
  std::lock_guard lk(mu_);
  items_ = std::move(items);
}

void ScriptedKeychain::hold_reads(bool hold) {
  {
    // The flag changes under the mutex that read() tests it with, so a read about to wait cannot
    // miss the release.
    std::lock_guard lk(mu_);
    hold_reads_ = hold;
  }
  // Holding also wakes the readers, but they test the flag again and go on waiting.
  released_.notify_all();
}

// Items, calls and the waiting count are taken under one lock, so they belong to the same moment.
// Items come sorted by account, calls in the order they were made.
json::Value ScriptedKeychain::report() {
  std::lock_guard lk(mu_);
  json::Value items = json::Value(json::Object{});
  for (const auto& [account, value] : items_) items.set(account, crypto::to_hex(value));
  json::Array calls;
  for (const auto& [op, account] : calls_) {
    calls.push_back(json::Value::array({json::Value(op), json::Value(account)}));
  }
  return json::Value::object({{"items", std::move(items)},
                              {"calls", json::Value(calls)},
                              {"readsWaiting", reads_waiting_}});
}

// Takes no lock itself: the callers hold mu_, and a std::mutex must not be locked twice by one
// thread.
void ScriptedKeychain::note(std::string_view op, std::string_view account) {
  calls_.emplace_back(std::string(op), std::string(account));
}

bool ScriptedKeychain::create_access_control() {
  std::lock_guard lk(mu_);
  return script_.access_control;
}

// The call is noted before its outcome is known, so refused calls show in the report too. A
// scripted status wins over the store: with -5 scripted, even a duplicate answers -5 and nothing
// is stored.
int ScriptedKeychain::add(std::string_view account, std::span<const std::uint8_t> value) {
  std::lock_guard lk(mu_);
  note("add", account);
  if (script_.add != 0) return script_.add;
  if (items_.contains(account)) return kDuplicateItem;
  items_.emplace(std::string(account), crypto::SecretBytes(value.begin(), value.end()));
  return kSuccess;
}

// Changes only an item that exists; a missing account is reported, not created.
int ScriptedKeychain::update(std::string_view account, std::span<const std::uint8_t> value) {
  std::lock_guard lk(mu_);
  note("update", account);
  if (script_.update != 0) return script_.update;
  auto it = items_.find(account);
  if (it == items_.end()) return kItemNotFound;
  it->second.assign(value.begin(), value.end());
  return kSuccess;
}

int ScriptedKeychain::read(std::string_view account, crypto::SecretBytes& out) {
  std::unique_lock lk(mu_);
  note("read", account);
  // Counted before the wait, so report() can show a test that a read is being held.
  ++reads_waiting_;
  // Waiting lets go of mu_, so the other calls, the releasing one included, still get through.
  released_.wait(lk, [this] { return !hold_reads_; });
  --reads_waiting_;
  // Looked up only after the wait: a script or items set while the read was held decide its
  // answer.
  if (script_.read != 0) return script_.read;
  auto it = items_.find(account);
  if (it == items_.end()) return kItemNotFound;
  out = it->second;
  return kSuccess;
}

int ScriptedKeychain::remove(std::string_view account) {
  std::lock_guard lk(mu_);
  note("delete", account);
  if (script_.remove != 0) return script_.remove;
  auto it = items_.find(account);
  if (it == items_.end()) return kItemNotFound;
  items_.erase(it);
  return kSuccess;
}

int ScriptedKeychain::confirm_presence() {
  std::lock_guard lk(mu_);
  // Only the Linux-like keychain asks at enrolment; the other stores behind biometry.
  if (!script_.memory_only) return kSuccess;
  note("confirm", "");
  return script_.confirm;
}

std::string_view ScriptedKeychain::method_name() const {
  std::lock_guard lk(mu_);
  return script_.memory_only ? "system authentication" : "Touch ID";
}

bool ScriptedKeychain::forgets_on_exit() const {
  std::lock_guard lk(mu_);
  return script_.memory_only;
}

// Only a memory-only keychain looks in its items; otherwise the answer is true even for an account
// with no item. Neither case is noted as a call.
bool ScriptedKeychain::holds(std::string_view account) {
  std::lock_guard lk(mu_);
  return !script_.memory_only || items_.contains(account);
}

// Adds behind the answers still waiting; earlier ones are not replaced.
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

// Ignores a scripted write failure and clears the secret mark, so a test can place text at any
// time.
void HarnessPlatform::clipboard_set(std::string_view text) {
  std::lock_guard lk(mu_);
  clipboard_ = crypto::SecretString(text);
  clipboard_content_ = app::ClipContent::plain;
}

// An absent flag keeps its setting: read true with write absent makes reads fail and leaves writes
// as they were.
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

// The event goes out even when no answer is queued. Dialogs opened at once from several threads
// take answers in the order they reach the lock, which need not be the order of their events.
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
  // Any answer but a string, null included, counts as a cancelled dialog.
  if (!a.is_string()) return std::nullopt;
  return std::filesystem::path(a.as_string());
}

// A single string is a list of one. In an array, entries that are not strings are skipped, so two
// strings and a number give two paths; an empty array is an empty choice, not a cancelled one.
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

// An empty clipboard is a successful read that sets out to nothing; a scripted failure leaves out
// untouched.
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

// The URL is recorded even when opening is scripted to fail.
bool HarnessPlatform::open_url(std::string_view url) {
  std::lock_guard lk(mu_);
  opened_.emplace_back(url);
  return !open_fails_;
}

namespace {

// Whatever is not recognised denies, including the null of an empty queue and a "hold" that could
// not be held.
app::ApprovalAnswer approval_answer(const json::Value& a) {
  if (a.is_string() && a.as_string() == "untilLock") return app::ApprovalAnswer::allow_until_lock;
  return a.is_bool() && a.as_bool() ? app::ApprovalAnswer::allow : app::ApprovalAnswer::deny;
}

}  // namespace

void HarnessPlatform::request_approval(const app::ApprovalRequest& request,
                                       std::function<void(app::ApprovalAnswer)> done) {
  emit("harness:dialog", json::Value::object({{"kind", "approval"},
                                              {"id", request.id},
                                              {"title", request.title},
                                              {"program", request.program},
                                              {"terminal", request.terminal},
                                              {"message", request.action},
                                              {"untilLock", request.until_lock},
                                              {"offerBoth", request.offer_both}}));
  json::Value a;
  {
    std::lock_guard lk(mu_);
    if (!answers_.empty()) {
      a = std::move(answers_.front());
      answers_.pop_front();
    }
    // Id 0 is not held, so "hold" for such a request falls through and denies.
    if (a.is_string() && a.as_string() == "hold" && request.id != 0) {
      held_.emplace(request.id, std::move(done));
      return;
    }
  }
  // Runs on the caller's thread before this returns, and without mu_, so the callback may use the
  // platform again.
  done(approval_answer(a));
}

json::Value HarnessPlatform::held_approvals() {
  std::lock_guard lk(mu_);
  json::Array ids;
  for (const auto& [id, done] : held_) ids.emplace_back(id);
  return json::Value(std::move(ids));
}

bool HarnessPlatform::answer_held(std::uint64_t id, const json::Value& answer) {
  std::function<void(app::ApprovalAnswer)> done;
  {
    std::lock_guard lk(mu_);
    auto it = held_.find(id);
    if (it == held_.end()) return false;
    done = std::move(it->second);
    // Taken out under the lock, so of two answers to one id only the first finds it and the
    // callback runs once.
    held_.erase(it);
  }
  done(approval_answer(answer));
  return true;
}

// Told before the dialog leaves the held list: a test that sees it gone has the event.
void HarnessPlatform::withdraw_approval(std::uint64_t id) {
  emit("harness:withdrawn", json::Value::object({{"id", id}}));
  std::lock_guard lk(mu_);
  // The callback is dropped without being called; an id that is not held changes nothing here.
  held_.erase(id);
}

void HarnessPlatform::present_window() {
  emit("harness:present", json::Value());
}

void HarnessPlatform::emit(std::string_view event, const json::Value& payload) {
  out_.write(json::Value::object({{"event", event}, {"payload", payload}}));
}

}  // namespace wf::bridge

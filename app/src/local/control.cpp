/*
 * Answers requests on the control socket. A frame is parsed and checked against a table of
 * commands, then handed to the task runtime. There a command that reads the vault needs it
 * unlocked and the client allowed, by an earlier grant or by a dialog; the others run at once. The
 * handler gets a Call and returns a result or an error, which becomes one JSON reply. The vault's
 * lock count is taken before asking and compared after, so an approval does not outlast a lock.
 */
#include "wf/app/control.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "clipboard_internal.hpp"
#include "items/access.hpp"
#include "items/model.hpp"
#include "local/browser.hpp"
#include "local/client_answers.hpp"
#include "wf/app/listener.hpp"
#include "wf/crypto/text.hpp"
#include "wf/vault/index.hpp"

namespace wf::app {

namespace {

using vault::VaultError;

CommandError bad_request(std::string_view why) {
  return CommandError::record("bad_request", why);
}

CommandError denied() {
  return CommandError::record("denied", "The request was not allowed in Wrenfold.");
}

CommandError busy() {
  return CommandError::record(
      "busy", "Another request of this program is waiting for an answer in Wrenfold.");
}

CommandError locked() {
  return CommandError::record(VaultError::Kind::locked,
                              "The vault is locked. Unlock it in the Wrenfold window.");
}

// What a client command gets: the state, its arguments and who asks.
struct Call {
  // References into the request and the connection's peer: a Call lives for one run of a command
  // and must not be kept after it.
  AppState& state;
  const json::Value& args;
  const local::Peer& peer;
  std::uint64_t connection;
  const std::shared_ptr<browser::Gate>& browser;
  json::Value matches;  // an ambiguous name's candidates, for the answer
};

// What a command's arguments may be; requests are checked against it before
// anything runs or anyone is asked.
enum class ArgKind { text, flag };
struct ArgSpec {
  std::string_view name;
  ArgKind kind;
  bool required;
};

// A checked argument; absent (or null) is empty or false.
std::string text_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}
bool flag_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// An item found by id, exact name, or one search match. Several candidates
// answer `ambiguous` with them listed; the caller never gets a guess.
std::expected<const vault::IndexEntry*, CommandError> find_item(const vault::VaultIndex& index,
                                                                std::string_view query,
                                                                json::Value* matches) {
  if (query.empty()) return std::unexpected(bad_request("an item name or id is needed"));
  // An id match wins outright, so the ids listed with an ambiguous answer can be used to ask
  // again.
  for (const auto& e : index.entries) {
    if (e.id.hex() == query) return &e;
  }
  std::vector<const vault::IndexEntry*> found;
  for (const auto& e : index.entries) {
    if (e.name == query) found.push_back(&e);
  }
  // Each wider search runs when the narrower one found nothing. With items Mail and Mail backup,
  // "Mail" finds the first by its exact name, while "mai" falls through to the substring search
  // and is ambiguous.
  if (found.empty()) {
    const std::string lower = vault::lower_case(query);
    for (const auto& e : index.entries) {
      if (e.name_lower == lower) found.push_back(&e);
    }
    if (found.empty()) {
      for (const auto& e : index.entries) {
        if (contains(e.name_lower, lower) || (e.url_host && contains(*e.url_host, lower))) {
          found.push_back(&e);
        }
      }
    }
  }
  // The pointer leads into the index, so it is good just while the caller holds the vault;
  // read_found copies the entry for that reason.
  if (found.size() == 1) return found.front();
  if (found.empty()) {
    return std::unexpected(CommandError::record("not_found", "No item matches that name."));
  }
  std::sort(found.begin(), found.end(),
            [](const auto* a, const auto* b) { return a->name_lower < b->name_lower; });
  json::Array list;
  for (const auto* e : found) {
    list.push_back(json::Value::object({{"id", e->id.hex()}, {"name", e->name}}));
  }
  // The candidates travel beside the error, through Call::matches, into the error part of the
  // reply.
  if (matches != nullptr) *matches = json::Value(std::move(list));
  return std::unexpected(
      CommandError::record("ambiguous", "Several items match; name one by its id."));
}

json::Value listing(const vault::IndexEntry& e) {
  return json::Value::object({{"id", e.id.hex()},
                              {"name", e.name},
                              {"type", e.item_type},
                              {"host", e.url_host ? json::Value(*e.url_host) : json::Value()}});
}

// An item's entry and record, read under the session lock.
struct Found {
  // Copies, so that the handlers can go on using them after the vault's lock is released.
  vault::IndexEntry entry;
  vault::ItemSecret record;
};
std::expected<Found, CommandError> read_found(Call& c, std::string_view query) {
  return items::with_unlocked_vault(c.state,
                                    [&](vault::Vault& v) -> std::expected<Found, CommandError> {
                                      auto e = find_item(v.session->index, query, &c.matches);
                                      if (!e) return std::unexpected(std::move(e.error()));
                                      auto record = vault::read_record(v, (*e)->id);
                                      if (!record)
                                        return std::unexpected(CommandError::from(record.error()));
                                      return Found{**e, std::move(*record)};
                                    });
}

// Logs the program, the item's name and the field's key, not the value.
void log_access(Call& c, const Found& f, std::string_view field, std::string_view action) {
  c.state.clients.record(ClientAccess::Access{c.peer.exe, f.entry.name, std::string(field),
                                              std::string(action), c.state.clock().wall_ms()});
}

Outcome status(Call& c) {
  return json::Value::object({{"state", local::vault_state(c.state)}, {"version", kVersion}});
}

Outcome present(Call& c) {
  c.state.platform().present_window();
  return status(c);
}

Outcome lock(Call& c) {
  lock_vault(c.state, LockReason::manual);
  return json::Value();
}

Outcome list(Call& c) {
  const std::string query = text_arg(c.args, "query");
  const std::string lower = vault::lower_case(query);
  return items::with_unlocked_vault(c.state, [&](vault::Vault& v) -> Outcome {
    // These pointers lead into the index, so the JSON is built before the lock is given up.
    std::vector<const vault::IndexEntry*> order;
    for (const auto& e : v.session->index.entries) {
      if (lower.empty() || contains(e.name_lower, lower) ||
          (e.url_host && contains(*e.url_host, lower))) {
        order.push_back(&e);
      }
    }
    // Stable, so items with equal names keep their order in the index.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->name_lower < b->name_lower; });
    json::Array out;
    for (const auto* e : order) out.push_back(listing(*e));
    return json::Value(std::move(out));
  });
}

// A withheld value is null with "secret" true, which a client can tell from an empty value.
json::Value field_json(const Found& found, const vault::Field& f, bool reveal) {
  const bool secret = items::is_secret_field(found.entry.item_type, f);
  return json::Value::object(
      {{"key", f.key},
       {"label", f.label},
       {"kind", vault::to_string(f.kind)},
       {"secret", secret},
       {"value", secret && !reveal ? json::Value() : json::Value(f.value.view())}});
}

// Secret values leave only when asked for by name or with reveal; each is logged.
Outcome show(Call& c) {
  const std::string query = text_arg(c.args, "item");
  const std::string field = text_arg(c.args, "field");
  const bool reveal = flag_arg(c.args, "reveal");
  auto found = read_found(c, query);
  if (!found) return std::unexpected(found.error());
  const vault::ItemSecret& r = found->record;
  // Naming a field counts as asking for its value, so this path gives secrets without the reveal
  // flag.
  if (!field.empty()) {
    // Notes are a member of the record and not one of its fields, so the name is handled before
    // the field lookup.
    if (field == "notes") {
      if (!r.notes.empty()) log_access(c, *found, "notes", "shown");
      return json::Value::object({{"key", "notes"},
                                  {"label", "Notes"},
                                  {"kind", "multiline"},
                                  {"secret", true},
                                  {"value", r.notes.view()}});
    }
    const vault::Field* f = r.field(field);
    if (f == nullptr) {
      return std::unexpected(CommandError::record("not_found", "The item has no such field."));
    }
    // An empty secret gives nothing away and is not logged.
    if (items::is_secret_field(found->entry.item_type, *f) && !f->value.empty()) {
      log_access(c, *found, f->key, "shown");
    }
    return field_json(*found, *f, true);
  }
  json::Array fields;
  for (const vault::Field& f : r.fields) {
    if (reveal && items::is_secret_field(found->entry.item_type, f) && !f.value.empty()) {
      log_access(c, *found, f.key, "shown");
    }
    fields.push_back(field_json(*found, f, reveal));
  }
  json::Value out = listing(found->entry);
  out.set("fields", json::Value(std::move(fields)));
  out.set("hasTotp", r.totp.has_value());
  if (reveal && !r.notes.empty()) log_access(c, *found, "notes", "shown");
  // Three answers: the text when revealed, null when there are no notes, and a fixed marker when
  // there are some but they were not asked for.
  out.set("notes", reveal ? json::Value(r.notes.view())
                          : (r.notes.empty() ? json::Value() : json::Value("(hidden)")));
  return out;
}

// The value goes to the app's clipboard, never through the socket; the usual
// delayed clear and the clear on lock apply.
Outcome copy(Call& c) {
  const std::string query = text_arg(c.args, "item");
  const std::string field = text_arg(c.args, "field");
  const std::uint64_t delay = c.state.settings().snapshot().clipboard_clear_secs;
  auto found = read_found(c, query);
  if (!found) return std::unexpected(found.error());
  const vault::ItemSecret& r = found->record;
  const vault::Field* f = nullptr;
  // Without a field name, the field "password" is taken, and failing that the first one of the
  // secret kind.
  if (field.empty()) {
    f = r.field("password");
    if (f == nullptr) {
      auto it = std::find_if(r.fields.begin(), r.fields.end(),
                             [](const auto& x) { return x.kind == vault::FieldKind::secret; });
      if (it != r.fields.end()) f = &*it;
    }
  } else {
    f = r.field(field);
  }
  if (f == nullptr) {
    return std::unexpected(CommandError::record("not_found", "The item has no such field."));
  }
  // Checked before the clipboard is touched, so an empty field does not replace what the user has
  // there.
  if (f->value.empty()) {
    return std::unexpected(CommandError::record("empty_field", "There is nothing to copy."));
  }
  const ClipContent content =
      items::is_secret_field(found->entry.item_type, *f) ? ClipContent::secret : ClipContent::plain;
  auto copied = clipboard::copy_with_clear(c.state.platform(), f->value.view(), content, delay);
  if (!copied) return std::unexpected(copied.error());
  // Logged once the copy has succeeded; a failed one has returned above.
  log_access(c, *found, f->key, "copied");
  return json::Value::object({{"field", f->key}, {"clearAfterSecs", delay}});
}

Outcome totp(Call& c) {
  const std::string query = text_arg(c.args, "item");
  auto found = read_found(c, query);
  if (!found) return std::unexpected(found.error());
  auto code = local::current_code(found->record, c.state.clock().wall_ms());
  if (!code) return std::unexpected(std::move(code.error()));
  // Logged after the code was made, so an item without a usable setup leaves no entry.
  log_access(c, *found, "totp", "code");
  return json::Value::object({{"code", code->first.view()}, {"secondsRemaining", code->second}});
}

Outcome browser_request(Call& c) {
  // The asker is the process on the socket, which relays for the browser. The connection number
  // lets a dialog be tied to this request.
  return browser::run_request(c.state, c.browser, c.args,
                              DialogAsker{c.peer.pid, c.peer.start_time, c.connection});
}

// What begin() must see to before a command runs. A handler listed with `nothing` gets no check
// there and has to protect the vault itself.
enum class Needs { nothing, unlocked_approved };

// One row of the table. Adding a command means adding a row: its name, argument list, approval
// text and handler are all looked up from here.
struct ClientCommand {
  std::string_view name;
  Outcome (*run)(Call&);
  Needs needs;
  std::string_view asks;  // what the approval dialog says it asks
  std::span<const ArgSpec> args;
};

constexpr ArgSpec kListArgs[] = {{"query", ArgKind::text, false}};
constexpr ArgSpec kShowArgs[] = {{"item", ArgKind::text, true},
                                 {"field", ArgKind::text, false},
                                 {"reveal", ArgKind::flag, false}};
constexpr ArgSpec kCopyArgs[] = {{"item", ArgKind::text, true}, {"field", ArgKind::text, false}};
constexpr ArgSpec kItemArgs[] = {{"item", ArgKind::text, true}};
constexpr ArgSpec kBrowserArgs[] = {{"pairing", ArgKind::text, false},
                                    {"key", ArgKind::text, false},
                                    {"payload", ArgKind::text, true},
                                    {"sig", ArgKind::text, true}};

// Locking needs no approval: it can only protect, and asking to lock a vault
// whose allowances the lock ends would only be in the way.
constexpr std::array kClientCommands = {
    ClientCommand{"status", status, Needs::nothing, "", {}},
    ClientCommand{"present", present, Needs::nothing, "", {}},
    ClientCommand{"lock", lock, Needs::nothing, "", {}},
    ClientCommand{"ls", list, Needs::unlocked_approved, "List items", kListArgs},
    ClientCommand{"show", show, Needs::unlocked_approved, "Show an item", kShowArgs},
    ClientCommand{"copy", copy, Needs::unlocked_approved, "Copy a value to the clipboard",
                  kCopyArgs},
    ClientCommand{"totp", totp, Needs::unlocked_approved, "Read a one-time code", kItemArgs},
    // A browser's requests are signed by a paired extension: the pairing,
    // confirmed once in the window, stands for the approval.
    ClientCommand{"browser", browser_request, Needs::nothing, "", kBrowserArgs},
};

// Unknown members are not quoted back: a client may have put anything there.
std::expected<void, CommandError> check_args(const ClientCommand& cmd, const json::Value& args) {
  // Unknown names and wrong types are found first, missing arguments after. For "copy" with an
  // argument "pin" the answer is "unknown argument; copy takes item, field".
  for (const auto& [key, value] : args.as_object()) {
    auto spec = std::find_if(cmd.args.begin(), cmd.args.end(),
                             [&](const ArgSpec& a) { return a.name == key; });
    if (spec == cmd.args.end()) {
      std::string takes;
      for (const ArgSpec& a : cmd.args) takes += (takes.empty() ? "" : ", ") + std::string(a.name);
      return std::unexpected(bad_request(
          takes.empty() ? std::string(cmd.name) + " takes no arguments"
                        : "unknown argument; " + std::string(cmd.name) + " takes " + takes));
    }
    // Null stands for absent: it passes for any type here, and the loop below still refuses it for
    // a required argument.
    if (value.is_null()) continue;
    if (spec->kind == ArgKind::text && !value.is_string()) {
      return std::unexpected(
          bad_request("argument \"" + std::string(spec->name) + "\" must be a string"));
    }
    if (spec->kind == ArgKind::flag && !value.is_bool()) {
      return std::unexpected(
          bad_request("argument \"" + std::string(spec->name) + "\" must be true or false"));
    }
  }
  for (const ArgSpec& a : cmd.args) {
    const json::Value* v = args.find(a.name);
    if (a.required && (v == nullptr || v->is_null())) {
      return std::unexpected(bad_request("missing argument \"" + std::string(a.name) + "\""));
    }
  }
  return {};
}

// The pointer leads into a constant table, so it can be kept in callbacks that run later.
const ClientCommand* find_client_command(std::string_view name) {
  for (const auto& c : kClientCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

bool vault_unlocked(AppState& state) {
  auto slot = state.session.lock();
  return !slot.poisoned() && slot->has_value() && (*slot)->unlocked();
}

// The dialog's "what it asks": the command, and the item or search it names.
std::string describe_request(const ClientCommand& cmd, const json::Value& args) {
  // For "show" with item Mail, field pin and reveal, this gives: Show an item: “Mail” (pin), with
  // its secrets. For "ls" with query bank: List items matching “bank”.
  std::string out(cmd.asks);
  for (std::string_view key : {"item", "query"}) {
    const json::Value* v = args.find(key);
    if (v != nullptr && v->is_string() && !v->as_string().empty()) {
      out += key == "item" ? ": " : " matching ";
      out += "\u201c" + dialog_text(v->as_string(), 80) + "\u201d";
    }
  }
  if (const json::Value* f = args.find("field"); f != nullptr && f->is_string()) {
    out += " (" + dialog_text(f->as_string(), 40) + ")";
  }
  if (const json::Value* r = args.find("reveal"); r != nullptr && r->is_bool() && r->as_bool()) {
    out += ", with its secrets";
  }
  return out;
}

}  // namespace

// Turns a frame into a request whose command exists and whose arguments fit it; what follows
// relies on both. The version is judged before the other members, so a client of another version
// hears of that and not of a member unknown here.
std::expected<ControlRequest, CommandError> parse_control_request(
    std::span<const std::uint8_t> frame) {
  auto parsed =
      json::parse(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
  if (!parsed) return std::unexpected(bad_request("the request is not valid JSON"));
  json::Value& msg = *parsed;
  if (!msg.is_object()) return std::unexpected(bad_request("a request must be a JSON object"));
  const json::Value* v = msg.find("v");
  if (v == nullptr || !v->is_uint()) {
    return std::unexpected(bad_request("a request needs a protocol version \"v\""));
  }
  if (v->as_uint() != kControlVersion) {
    return std::unexpected(CommandError::record(
        "unsupported_version",
        "This Wrenfold speaks protocol version " + std::to_string(kControlVersion) + "."));
  }
  ControlRequest req;
  // Stays an empty object when no arguments are sent, because check_args walks it as one.
  req.args = json::Value(json::Object{});
  bool has_cmd = false;
  for (auto& [key, value] : msg.as_object()) {
    if (key == "v") continue;
    if (key == "cmd") {
      if (!value.is_string()) return std::unexpected(bad_request("\"cmd\" must be a string"));
      req.cmd = value.as_string();
      has_cmd = true;
    } else if (key == "args") {
      if (!value.is_object()) return std::unexpected(bad_request("\"args\" must be an object"));
      req.args = std::move(value);
    } else {
      return std::unexpected(bad_request("unknown request member"));
    }
  }
  if (!has_cmd) return std::unexpected(bad_request("a request needs a \"cmd\""));
  // Looked up after the loop, since "args" may come before "cmd" in the object.
  const ClientCommand* cmd = find_client_command(req.cmd);
  if (cmd == nullptr) return std::unexpected(bad_request("unknown command"));
  if (auto checked = check_args(*cmd, req.args); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return req;
}

// Builds the reply: the version with either "ok" or "error". A plain error has no code of its own
// and is sent as "error". The text is built in a wiping buffer and returned as secret bytes
// because a result can hold passwords.
crypto::SecretBytes encode_control_reply(const Outcome& outcome, const json::Value& matches) {
  json::Value reply = json::Value::object({{"v", kControlVersion}});
  if (outcome) {
    reply.set("ok", *outcome);
  } else {
    const CommandError& e = outcome.error();
    json::Value err = json::Value::object({{"code", e.is_plain() ? "error" : e.code()}});
    err.set("message", e.message());
    if (!matches.is_null()) err.set("matches", matches);
    reply.set("error", std::move(err));
  }
  crypto::WipingText text;
  json::append_to(text, reply);
  return crypto::SecretBytes(text.data(), text.data() + text.size());
}

bool is_control_command(std::string_view name) {
  return find_client_command(name) != nullptr;
}

// Carries one request from frame to reply. It is held by shared pointers because queued tasks must
// find it alive when they run.
class ControlState : public std::enable_shared_from_this<ControlState> {
 public:
  ControlState(AppState& state, TaskRuntime& runtime)
      : state_(state), runtime_(runtime), browser_(std::make_shared<browser::Gate>()) {
    // The hook is held by the application state and may be called after this object is gone, hence
    // the weak pointer. On a lock it drops the addresses kept from the vault.
    state.on_lock([weak = std::weak_ptr<browser::Gate>(browser_)] {
      if (auto gate = weak.lock()) gate->forget_addresses();
    });
  }

  void on_frame(local::Responder r, crypto::SecretBytes frame) {
    auto req = parse_control_request(frame);
    // The request has its own copies by now, and the raw frame may hold private text, so it is
    // wiped whether or not parsing worked.
    crypto::wipe(frame.data(), frame.size());
    if (!req) {
      answer(r, std::unexpected(std::move(req.error())));
      return;
    }
    // Shared because the request passes from this task through the dialog's callback to a second
    // task.
    auto shared = std::make_shared<ControlRequest>(std::move(*req));
    // Everything runs on the task runtime: a vault lock held elsewhere must
    // never stall the listener.
    auto self = shared_from_this();
    if (!runtime_.spawn([self, r, shared] { self->begin(r, shared); })) {
      answer(r, std::unexpected(CommandError::plain("the application is shutting down")));
    }
  }

 private:
  static void answer(const local::Responder& r, const Outcome& outcome,
                     const json::Value& matches = json::Value()) {
    crypto::SecretBytes bytes = encode_control_reply(outcome, matches);
    r.reply(bytes);
  }

  // Decides whether a request runs now, waits for the user or is refused. The command is known to
  // exist, since parsing refused unknown names.
  void begin(const local::Responder& r, const std::shared_ptr<ControlRequest>& req) {
    const ClientCommand* cmd = find_client_command(req->cmd);
    if (cmd->needs == Needs::nothing) return run(r, *cmd, req);
    if (!vault_unlocked(state_)) return answer(r, std::unexpected(locked()));
    // Read once, before the allowance check: the same count is looked up, compared after the
    // dialog and stored in the grant. Reading it anew for the grant would let an approval given
    // before a lock count after it.
    const std::uint64_t count = state_.lock_count();
    if (state_.clients.allowed(r.peer(), count, access_time(state_.clock())))
      return run(r, *cmd, req);

    ApprovalRequest ask;
    ask.title = "Allow access to the vault?";
    ask.program = r.peer().exe.empty()
                      ? "an unknown program (process " + std::to_string(r.peer().pid) + ")"
                      : dialog_path(r.peer().exe);
    ask.terminal = describe_terminal(r.peer());
    ask.action = describe_request(*cmd, req->args);
    // Tells the dialog whether the answer can be remembered. For a client that cannot be
    // identified, grant stores nothing and the approval covers this request alone.
    ask.until_lock = ClientAccess::can_remember(r.peer());
    // An open dialog must not keep the server alive; if the server has gone by the time of the
    // answer, the callback does nothing.
    std::weak_ptr<ControlState> weak = weak_from_this();
    // The last member lets the dialogs find out whether the client is still connected.
    const DialogAsker who{r.peer().pid, r.peer().start_time, r.connection(),
                          [r] { return r.open(); }};
    const bool asked = state_.clients.dialogs.ask(
        state_.platform(), std::move(ask), who, DialogKind::approval,
        [weak, r, req, cmd, count](ApprovalAnswer a) {
          auto self = weak.lock();
          if (!self) return;
          if (a != ApprovalAnswer::allow) return answer(r, std::unexpected(denied()));
          // A lock while the dialog was open ends what it would have allowed.
          if (self->state_.lock_count() != count) return answer(r, std::unexpected(locked()));
          self->state_.clients.grant(r.peer(), count, access_time(self->state_.clock()));
          // The command goes back to the task runtime and does not run inside the dialog's
          // callback, since it may wait for the vault's lock.
          if (!self->runtime_.spawn([self, r, req, cmd] { self->run(r, *cmd, req); })) {
            answer(r, std::unexpected(CommandError::plain("the application is shutting down")));
          }
        });
    if (!asked) answer(r, std::unexpected(busy()));
  }

  void run(const local::Responder& r, const ClientCommand& cmd,
           const std::shared_ptr<ControlRequest>& req) {
    Call call{state_, req->args, r.peer(), r.connection(), browser_, json::Value()};
    Outcome out = cmd.run(call);
    // The arguments are let go as soon as the command is done, since others may still hold the
    // request. `call.args` refers to them and must not be read after this.
    req->args = json::Value();
    // The vault can be locked between begin() and here; the command then fails by itself, and its
    // error is replaced with the text that tells the user what to do.
    if (!out && out.error() == VaultError::Kind::locked) out = std::unexpected(locked());
    answer(r, out, call.matches);
  }

  AppState& state_;
  TaskRuntime& runtime_;
  std::shared_ptr<browser::Gate> browser_;
};

std::expected<std::unique_ptr<ControlServer>, std::string> ControlServer::start(
    AppState& state, TaskRuntime& runtime, std::filesystem::path socket) {
  if (socket.empty()) {
    auto folder = local::runtime_folder();
    if (!folder) return std::unexpected(folder.error());
    socket = *folder / "control.sock";
  }
  auto control = std::make_shared<ControlState>(state, runtime);
  local::ListenerOptions options;
  options.socket_path = socket;
  options.max_frame = kMaxControlFrame;
  options.max_connections = 32;
  // Encoded once at the start, as the listener takes ready bytes for this answer and not a
  // function.
  options.oversize_reply = [] {
    crypto::SecretBytes b = encode_control_reply(std::unexpected(
        bad_request("the request is larger than " + std::to_string(kMaxControlFrame) + " bytes")));
    return std::vector<std::uint8_t>(b.begin(), b.end());
  }();
  local::ListenerHandlers handlers;
  // The handler shares ownership, so the state lives for as long as the listener can deliver a
  // frame.
  handlers.on_frame = [control](local::Responder r, crypto::SecretBytes frame) {
    control->on_frame(std::move(r), std::move(frame));
  };
  // A dialog whose request has gone is withdrawn.
  handlers.on_close = [&state](std::uint64_t connection) {
    state.clients.dialogs.connection_closed(connection);
  };
  auto listener = local::Listener::start(std::move(options), std::move(handlers));
  if (!listener) return std::unexpected(listener.error());
  std::unique_ptr<ControlServer> server(new ControlServer());
  server->state_ = std::move(control);
  server->listener_ = std::move(*listener);
  server->path_ = socket;
  return server;
}

ControlServer::~ControlServer() = default;

}  // namespace wf::app

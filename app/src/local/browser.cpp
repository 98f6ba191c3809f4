/*
 * Serves the commands a browser sends. `run_request` has the gate authenticate the signed request,
 * finds the command in `kInner`, refuses an unpaired browser all but the pairing commands, and
 * runs the handler on a `Call`. Handlers check their arguments first and touch items only inside
 * `with_unlocked_vault`. Pairing is split in two: `pair_start` answers at once, and the user's
 * decision arrives later in a dialog callback. Between requests the gate keeps pending pairings
 * and login addresses, while confirmed pairings live in the settings.
 */
#include "local/browser.hpp"

#include <sodium.h>

#include <algorithm>
#include <initializer_list>

#include "clipboard_internal.hpp"
#include "items/access.hpp"
#include "items/edit.hpp"
#include "items/model.hpp"
#include "local/client_answers.hpp"
#include "wf/crypto/text.hpp"
#include "wf/vault/index.hpp"

namespace wf::app::browser {

namespace {

using items::fail;

CommandError bad_request(std::string_view why) {
  return CommandError::record("bad_request", why);
}

// One answer for an unknown id, an item that is not a login and a login for another page, so the
// browser cannot tell which it was.
CommandError not_found() {
  return CommandError::record("not_found", "No login for this page has that id.");
}

// Lives for one request: its members refer to the arguments and locals of `run_request`. Whatever
// outlasts the request, such as the pairing dialog's callback, must copy what it needs.
struct Call {
  AppState& state;
  const std::shared_ptr<Gate>& gate;
  Verified& req;
  const DialogAsker& asker;
  // A missing, null or non-string argument reads as an empty string. Handlers therefore call
  // `check_args` first, and treat empty as "not given" for optional arguments.
  std::string text(std::string_view key) const {
    const json::Value* v = req.args.find(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  }
  // A view of a text argument, for values that must not be copied (passwords).
  std::string_view view(std::string_view key) const {
    // The view points into the request's own arguments, so it must not outlive the request.
    const json::Value* v = req.args.find(key);
    return v != nullptr && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
  }
  std::string program() const { return "Browser: " + req.name; }
};

struct ArgRule {
  std::string_view name;
  bool required;
};

// Inner arguments are strings; unknown ones are refused without being quoted.
std::expected<void, CommandError> check_args(const json::Value& args,
                                             std::initializer_list<ArgRule> rules) {
  for (const auto& [key, value] : args.as_object()) {
    auto rule =
        std::find_if(rules.begin(), rules.end(), [&](const ArgRule& r) { return r.name == key; });
    if (rule == rules.end()) return fail(bad_request("unknown argument"));
    // Null passes here and is refused only by the loop below, for required arguments. So a null
    // "domain" works like leaving it out, while a null "id" is reported as missing where it is
    // required.
    if (!value.is_null() && !value.is_string()) {
      return fail(bad_request("argument \"" + std::string(rule->name) + "\" must be a string"));
    }
  }
  for (const ArgRule& r : rules) {
    const json::Value* v = args.find(r.name);
    if (r.required && (v == nullptr || !v->is_string())) {
      return fail(bad_request("missing argument \"" + std::string(r.name) + "\""));
    }
  }
  return {};
}

Outcome vault_state(Call& c) {
  return json::Value::object({{"state", local::vault_state(c.state)}});
}

// The paired browser's name as the window shows it: one line, not too long.
std::expected<std::string, CommandError> pairing_name(std::string_view given) {
  std::string_view name = crypto::trim(given);
  if (name.empty()) return std::string("Browser");
  // Length is counted in characters, so the text must be valid UTF-8 first. The control character
  // scan goes byte by byte: the bytes of a multi-byte character are 0x80 or above, so none is
  // mistaken for one. The cast matters where char is signed, as such bytes would be negative and
  // fall below 0x20.
  if (!crypto::utf8::valid(name) || crypto::utf8::length(name) > kMaxNameChars ||
      std::any_of(name.begin(), name.end(),
                  [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; })) {
    return fail(bad_request("the name must be one line of at most 100 characters"));
  }
  return std::string(name);
}

CommandError pairing_busy() {
  return CommandError::record("busy",
                              "Another pairing or request is waiting for an answer in Wrenfold.");
}

// Answers with the pairing's id and phrase without waiting for the user. The callback given to the
// dialog settles the pairing later, and the browser learns the result through `pair_status`.
Outcome pair_start(Call& c) {
  if (auto ok = check_args(c.req.args, {{"name", false}}); !ok) return fail(ok.error());
  auto name = pairing_name(c.text("name"));
  if (!name) return fail(name.error());
  // A flood must not push out the pairing being asked about.
  if (c.state.clients.dialogs.busy(c.asker, DialogKind::pairing)) return fail(pairing_busy());
  const std::int64_t now = c.state.clock().wall_ms();
  auto id = c.gate->add_pending(*name, c.req.key, now);
  if (!id) return fail(CommandError::no_id());
  const std::string phrase = pairing_phrase(c.req.key);

  ApprovalRequest ask;
  ask.title = "Pair a browser?";
  ask.program = dialog_text(*name, kMaxNameChars);
  ask.action = "Pair only if the browser shows these words: " + phrase;
  ask.until_lock = false;
  // The dialog must not keep the gate alive, so the callback holds it weakly and drops an answer
  // that comes after the gate is gone. `state` is held by reference and has to outlive the dialog.
  std::weak_ptr<Gate> weak = c.gate;
  AppState& state = c.state;
  // Copied into the callback, since the `Call` and its request are gone by the time the user
  // answers.
  BrowserPairing pairing{*id, *name, encode_public_key(c.req.key), now, now};
  // One pairing dialog at a time, and none while the relay's process has another open.
  // It belongs to the pending pairing, not to the relay's connection: the
  // relay falls idle (its popup closes as the user turns to this window) and
  // may be closed long before the user answers. The pairing's time ends it.
  const DialogAsker asker{c.asker.pid, c.asker.start_time, 0};
  const bool asked = state.clients.dialogs.ask(
      state.platform(), std::move(ask), asker, DialogKind::pairing,
      [weak, &state, pairing](ApprovalAnswer a) {
        auto gate = weak.lock();
        if (!gate) return;
        // Approval counts only while the pairing is still pending. One that expired or was settled
        // while the dialog stood open is settled as refused, even if the user allows it.
        if (a == ApprovalAnswer::deny ||
            gate->pending_state(pairing.id, state.clock().wall_ms()) != PairState::pending) {
          return gate->settle(pairing.id, false);
        }
        // A browser that pairs again with the same key replaces its earlier entry, so the list
        // does not gather several pairings for one key.
        auto saved = state.settings().update([&](Settings& s) {
          std::erase_if(s.browser_pairings, [&](const BrowserPairing& p) {
            return p.public_key == pairing.public_key;
          });
          s.browser_pairings.push_back(pairing);
        });
        // Settled after the settings are written and by that result, so a pairing that could not
        // be saved is not reported as accepted.
        gate->settle(pairing.id, saved.has_value());
      });
  // The busy test above and this call are separate steps, so the dialog can still be refused here.
  // The pending pairing is then settled at once, as no callback will come to do it.
  if (!asked) {
    c.gate->settle(*id, false);
    return fail(pairing_busy());
  }
  return json::Value::object({{"pairing", *id}, {"phrase", phrase}});
}

Outcome pair_status(Call& c) {
  if (auto ok = check_args(c.req.args, {}); !ok) return fail(ok.error());
  // `paired` was set when the request was authenticated against the saved pairings, so a confirmed
  // browser needs no pending entry.
  if (c.req.paired) return json::Value::object({{"state", "paired"}});
  auto state = c.gate->pending_state(c.req.pairing, c.state.clock().wall_ms());
  // A pairing the gate has no state for reads as refused, which gives the browser a final answer
  // instead of an endless wait.
  return json::Value::object({{"state", to_string(state.value_or(PairState::refused))}});
}

Outcome status(Call& c) {
  if (auto ok = check_args(c.req.args, {}); !ok) return fail(ok.error());
  return vault_state(c);
}

Outcome present(Call& c) {
  if (auto ok = check_args(c.req.args, {}); !ok) return fail(ok.error());
  c.state.platform().present_window();
  return vault_state(c);
}

// The item's web addresses: every address field that holds an http(s) address.
std::vector<std::string> web_addresses(const vault::ItemSecret& r) {
  std::vector<std::string> out;
  for (const vault::Field& f : r.fields) {
    // A field counts by its kind or by the key "url", so an address stored under another kind is
    // still found. `address_fields` uses the same rule.
    if (f.kind != vault::FieldKind::url && f.key != "url") continue;
    std::string_view v = crypto::trim(f.value.view());
    if (web_host(v)) out.emplace_back(v);
  }
  return out;
}

// Every address field's value, as the prefilter reads them.
std::vector<std::string> address_fields(const vault::ItemSecret& r) {
  std::vector<std::string> out;
  for (const vault::Field& f : r.fields) {
    // Values go out as stored, without the trim and host test of `web_addresses`. Both the
    // listing's prefilter and `for_page` read this list, so a login that is listed for a page also
    // passes the check before a fill.
    if (f.kind == vault::FieldKind::url || f.key == "url") out.emplace_back(f.value.view());
  }
  return out;
}

bool any_for_page(const std::vector<std::string>& urls, const Page& page) {
  return std::any_of(urls.begin(), urls.end(),
                     [&](const std::string& u) { return matches_page(u, page); });
}

bool for_page(const vault::ItemSecret& r, const Page& page) {
  return any_for_page(address_fields(r), page);
}

// What the browser may show in a list: no password and no one-time code, only whether there is
// one. A login without a user name field gives an empty string, and one never used gives null for
// `lastUsedMs`.
json::Value login_json(const vault::IndexEntry& e, const vault::ItemSecret& r) {
  json::Array urls;
  for (auto& u : web_addresses(r)) urls.emplace_back(std::move(u));
  const vault::Field* user = r.field("username");
  return json::Value::object(
      {{"id", e.id.hex()},
       {"name", e.name},
       {"username", user != nullptr ? json::Value(user->value.view()) : json::Value("")},
       {"urls", json::Value(std::move(urls))},
       {"hasTotp", r.totp.has_value()},
       {"lastUsedMs", e.last_used_at ? json::Value(*e.last_used_at) : json::Value()}});
}

std::expected<Page, CommandError> page_of(Call& c) {
  // A domain left out reaches `read_page` as an empty string.
  return read_page(c.text("url"), c.text("domain"));
}

Outcome logins(Call& c) {
  if (auto ok = check_args(c.req.args, {{"url", true}, {"domain", false}}); !ok)
    return fail(ok.error());
  auto page = page_of(c);
  if (!page) return fail(page.error());
  return items::with_unlocked_vault(c.state, [&](vault::Vault& v) -> Outcome {
    // Read once, so all lookups and stores of this listing use the same count.
    const std::uint64_t count = c.state.lock_count();
    json::Array out;
    for (const auto& e : v.session->index.entries) {
      if (e.item_type != "login") continue;
      const std::string id = e.id.hex();
      // Filled early when the addresses are not cached, so that read also serves the answer. A
      // cached login that does not fit the page costs no read, a cached one that fits costs one,
      // and an uncached one costs one either way.
      std::optional<vault::ItemSecret> record;
      // The edit time and the lock count go with the id in both lookup and store, tying the kept
      // addresses to this version of the entry and this unlocked period.
      auto urls = c.gate->addresses(id, e.updated_at, count);
      if (!urls) {
        auto read = vault::read_record(v, e.id);
        // A record that cannot be read ends the whole listing with its error; it is not skipped.
        if (!read) return fail(read.error());
        urls = address_fields(*read);
        c.gate->keep_addresses(id, e.updated_at, count, *urls);
        record = std::move(*read);
      }
      if (!any_for_page(*urls, *page)) continue;
      if (!record) {
        auto read = vault::read_record(v, e.id);
        if (!read) return fail(read.error());
        record = std::move(*read);
      }
      out.push_back(login_json(e, *record));
    }
    return json::Value::object({{"logins", json::Value(std::move(out))}});
  });
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// Matches on the index alone: name, host and user name. Records are read only for the logins that
// are returned. An empty query finds every login, up to the limit.
Outcome search(Call& c) {
  if (auto ok = check_args(c.req.args, {{"query", false}}); !ok) return fail(ok.error());
  const std::string lower = vault::lower_case(crypto::trim(c.text("query")));
  return items::with_unlocked_vault(c.state, [&](vault::Vault& v) -> Outcome {
    // Pointers into the index, valid because nothing in this callback changes the entries.
    std::vector<const vault::IndexEntry*> found;
    for (const auto& e : v.session->index.entries) {
      if (e.item_type != "login") continue;
      if (lower.empty() || contains(e.name_lower, lower) ||
          (e.url_host && contains(*e.url_host, lower)) ||
          (e.user_name && contains(vault::lower_case(*e.user_name), lower))) {
        found.push_back(&e);
      }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto* a, const auto* b) {
      return vault::natural_less(a->name_lower, b->name_lower);
    });
    // Cut after sorting, so the first names in order are kept rather than the first in the index,
    // and before the loop below, so at most `kMaxSearch` records are read.
    if (found.size() > kMaxSearch) found.resize(kMaxSearch);
    json::Array out;
    for (const auto* e : found) {
      auto record = vault::read_record(v, e->id);
      if (!record) return fail(record.error());
      out.push_back(login_json(*e, *record));
    }
    return json::Value::object({{"logins", json::Value(std::move(out))}});
  });
}

std::expected<vault::Id, CommandError> item_id(Call& c) {
  auto id = vault::parse_id(c.text("id"));
  if (!id) return fail(bad_request("the id is not an item id"));
  return *id;
}

// Called once the action has succeeded, so a refused or failed request leaves no entry. It records
// the item's name and the field, not the value.
void log_access(Call& c, const vault::IndexEntry& e, std::string_view field,
                std::string_view action) {
  c.state.clients.record(ClientAccess::Access{c.program(), e.name, std::string(field),
                                              std::string(action), c.state.clock().wall_ms()});
}

// The login with that id, when one of its addresses is for the page.
struct Login {
  // A copy of the index entry, so what `fill` logs after marking the login used does not depend on
  // the index staying as it was.
  vault::IndexEntry entry;
  vault::ItemSecret record;
};
std::expected<Login, CommandError> login_for_page(vault::Vault& v, const vault::Id& id,
                                                  const Page& page) {
  const vault::IndexEntry* e = v.session->index.find_entry(id);
  // The cheap tests on the index come first; the record is read only for a login, and its
  // addresses then decide.
  if (e == nullptr || e->item_type != "login") return fail(not_found());
  auto record = vault::read_record(v, id);
  if (!record) return fail(record.error());
  if (!for_page(*record, page)) return fail(not_found());
  return Login{*e, std::move(*record)};
}

// Runs `body` on the login `id` names, once it is known to fit the page.
template <typename Body>
Outcome with_page_login(Call& c, Body&& body) {
  // Arguments, id and page are all checked before the vault is asked for, so a malformed request
  // fails the same way whether the vault is locked or not.
  if (auto ok = check_args(c.req.args, {{"id", true}, {"url", true}, {"domain", false}}); !ok)
    return fail(ok.error());
  auto id = item_id(c);
  if (!id) return fail(id.error());
  auto page = page_of(c);
  if (!page) return fail(page.error());
  return items::with_unlocked_vault(c.state, [&](vault::Vault& v) -> Outcome {
    auto login = login_for_page(v, *id, *page);
    if (!login) return fail(login.error());
    return body(v, *id, *login);
  });
}

Outcome fill(Call& c) {
  return with_page_login(c, [&](vault::Vault& v, const vault::Id& id, Login& login) -> Outcome {
    const vault::Field* user = login.record.field("username");
    const vault::Field* pw = login.record.field("password");
    json::Value out = json::Value::object(
        {{"username", user != nullptr ? json::Value(user->value.view()) : json::Value("")},
         {"password", pw != nullptr ? json::Value(pw->value.view()) : json::Value("")},
         {"hasTotp", login.record.totp.has_value()}});
    // The use is stored before the answer is returned. If that fails, the browser gets the error
    // instead of the password, and nothing is logged.
    if (auto used = vault::mark_used(v, id, c.state.clock().wall_ms()); !used)
      return fail(used.error());
    log_access(c, login.entry, "password", "filled");
    return out;
  });
}

Outcome totp(Call& c) {
  return with_page_login(c, [&](vault::Vault&, const vault::Id&, Login& login) -> Outcome {
    // One clock reading gives both the code and its remaining seconds, so the two belong together.
    // Unlike `fill`, this does not mark the login used.
    auto code = local::current_code(login.record, c.state.clock().wall_ms());
    if (!code) return fail(code.error());
    log_access(c, login.entry, "totp", "code");
    return json::Value::object({{"code", code->first.view()}, {"secondsRemaining", code->second}});
  });
}

// Through the app's clipboard, as the terminal's copy: the usual delayed clear applies.
Outcome copy(Call& c) {
  if (auto ok = check_args(c.req.args, {{"id", true}, {"field", false}}); !ok)
    return fail(ok.error());
  auto id = item_id(c);
  if (!id) return fail(id.error());
  // The field defaults to the password when it is left out, null or empty.
  const std::string field = c.text("field").empty() ? "password" : c.text("field");
  // Read once, so the delay reported to the browser is the one the clipboard was given.
  const std::uint64_t delay = c.state.settings().snapshot().clipboard_clear_secs;
  return items::with_unlocked_vault(c.state, [&](vault::Vault& v) -> Outcome {
    const vault::IndexEntry* e = v.session->index.find_entry(*id);
    if (e == nullptr || e->item_type != "login") return fail(not_found());
    auto record = vault::read_record(v, *id);
    if (!record) return fail(record.error());
    crypto::SecretString value;
    // Starts as secret and is lowered only for a field known not to be one, so a one-time code,
    // which is no field of the record, stays secret.
    ClipContent content = ClipContent::secret;
    if (field == "totp") {
      auto code = local::current_code(*record, c.state.clock().wall_ms());
      if (!code) return fail(code.error());
      value = std::move(code->first);
    } else {
      const vault::Field* f = record->field(field);
      if (f == nullptr) {
        return fail(CommandError::record("not_found", "The item has no such field."));
      }
      value = f->value;
      if (!items::is_secret_field(e->item_type, *f)) content = ClipContent::plain;
    }
    // Tested before the clipboard is touched, so a request for an empty field leaves its present
    // content alone.
    if (value.empty()) {
      return fail(CommandError::record("empty_field", "There is nothing to copy."));
    }
    auto copied = clipboard::copy_with_clear(c.state.platform(), value.view(), content, delay);
    if (!copied) return fail(copied.error());
    log_access(c, *e, field, "copied");
    return json::Value::object({{"field", field}, {"clearAfterSecs", delay}});
  });
}

// Replaces only the value when the key exists: the field keeps its place, label and kind, and the
// ones passed here are ignored. They serve only for a field that has to be added.
void set_field(items::ItemInput& in, std::string_view key, std::string_view label,
               vault::FieldKind kind, std::string_view value) {
  for (items::FieldInput& f : in.fields) {
    if (f.key == key) {
      f.value = crypto::SecretString(value);
      return;
    }
  }
  in.fields.push_back(
      items::FieldInput{std::string(key), std::string(label), kind, crypto::SecretString(value)});
}

// A new login, or a new password (and user name) for an existing one, saved
// exactly as the editor saves it: the replaced password joins the history.
Outcome save(Call& c) {
  if (auto ok = check_args(c.req.args, {{"url", true},
                                        {"domain", false},
                                        {"username", true},
                                        {"password", true},
                                        {"name", false},
                                        {"id", false}});
      !ok)
    return fail(ok.error());
  auto page = page_of(c);
  if (!page) return fail(page.error());
  // Straight from the request into a wiping string: no plain copy of it is made.
  const crypto::SecretString password(c.view("password"));
  // The user name is trimmed but the password is not, since spaces can be part of a password.
  const std::string username(crypto::trim(c.text("username")));
  if (password.empty()) return fail(bad_request("the password is empty"));
  const bool keep_history = c.state.settings().snapshot().keep_password_history;
  const std::int64_t now = c.state.clock().wall_ms();
  std::optional<vault::Id> id;
  // An id decides between the two paths below: without one a new login is made, with one the
  // existing login is updated.
  if (!c.text("id").empty()) {
    auto given = item_id(c);
    if (!given) return fail(given.error());
    id = *given;
  }
  return items::with_unlocked_vault(c.state, [&](vault::Vault& v) -> Outcome {
    if (!id) {
      items::ItemInput in;
      in.item_type = "login";
      std::string name(crypto::trim(c.text("name")));
      // A blank name falls back to the page's host.
      in.name = name.empty() ? page->host : name;
      set_field(in, "username", "Username", vault::FieldKind::text, username);
      set_field(in, "password", "Password", vault::FieldKind::secret, password.view());
      // The page's origin is stored, not the "url" argument as it was sent.
      set_field(in, "url", "Website", vault::FieldKind::url, page->origin);
      auto made = items::create_item(v, in, keep_history, now);
      if (!made) return fail(made.error());
      return json::Value::object({{"id", made->hex()}, {"created", true}});
    }
    // The login must fit the page here too, so a page cannot change the password of a login saved
    // for another one.
    auto login = login_for_page(v, *id, *page);
    if (!login) return fail(login.error());
    // The input starts from all the item holds, because saving replaces fields, notes and
    // authenticator text from it. Only what is set below differs.
    items::ItemInput in = items::input_of(login->entry, login->record);
    set_field(in, "password", "Password", vault::FieldKind::secret, password.view());
    const vault::Field* user = login->record.field("username");
    // Compared trimmed, as the sent name is. A stored " ann " and a sent "ann" count as equal, and
    // the stored text stays as it is.
    if (user == nullptr || crypto::trim(user->value.view()) != username) {
      set_field(in, "username", "Username", vault::FieldKind::text, username);
    }
    auto saved = items::update_item(v, login->entry, login->record, in, keep_history, now);
    if (!saved) return fail(saved.error());
    return json::Value::object({{"id", id->hex()}, {"created", false}});
  });
}

// Whether a password typed into the page is the saved one: the save bar is
// offered only for a new or changed password. Neither marks the login used
// nor enters the access log, and the saved value never leaves the app.
Outcome check(Call& c) {
  if (auto ok = check_args(c.req.args,
                           {{"id", true}, {"url", true}, {"domain", false}, {"password", true}});
      !ok)
    return fail(ok.error());
  auto id = item_id(c);
  if (!id) return fail(id.error());
  auto page = page_of(c);
  if (!page) return fail(page.error());
  const std::string_view typed = c.view("password");
  return items::with_unlocked_vault(c.state, [&](vault::Vault& v) -> Outcome {
    auto login = login_for_page(v, *id, *page);
    if (!login) return fail(login.error());
    const vault::Field* pw = login->record.field("password");
    const std::string_view saved = pw != nullptr ? pw->value.view() : std::string_view();
    // `sodium_memcmp` takes a single length for both buffers, so the sizes are compared first: 8
    // against 9 bytes gives false without reading either. With equal sizes its time does not
    // depend on where the bytes differ. A login without a password field compares as an empty one.
    const bool same = saved.size() == typed.size() &&
                      sodium_memcmp(saved.data(), typed.data(), saved.size()) == 0;
    return json::Value::object({{"same", same}});
  });
}

struct Inner {
  std::string_view name;
  Outcome (*run)(Call&);
  bool needs_pairing;  // false: served before the pairing is confirmed
};
// A new command needs a row here. `run_request` does the lookup and the pairing test from it, but
// each handler still checks its own arguments.
constexpr Inner kInner[] = {
    {"pair_start", pair_start, false},
    {"pair_status", pair_status, false},
    {"status", status, true},
    {"present", present, true},
    {"logins", logins, true},
    {"search", search, true},
    {"fill", fill, true},
    {"totp", totp, true},
    {"check", check, true},
    {"copy", copy, true},
    {"save", save, true},
};

// Last use is kept to the minute: enough for the list, and no write per request.
constexpr std::int64_t kLastUsedStepMs = 60'000;

void note_use(AppState& state, const Verified& req, std::int64_t now) {
  auto settings = state.settings().snapshot();
  for (const BrowserPairing& p : settings.browser_pairings) {
    if (p.id != req.pairing) continue;
    // With a last use at 120,000, a request at 150,000 writes nothing and one at 180,000 does. The
    // second test covers a clock set back: a stored time in the future is then overwritten instead
    // of blocking updates until the clock catches up.
    if (now - p.last_used_ms < kLastUsedStepMs && now >= p.last_used_ms) return;
    (void)state.settings().update([&](Settings& s) {
      // Looked up again in the settings being updated, since they may have changed after the
      // snapshot. A pairing removed in between is not brought back. The result is dropped, so a
      // failed write does not fail the request.
      for (BrowserPairing& q : s.browser_pairings) {
        if (q.id == req.pairing) q.last_used_ms = now;
      }
    });
    return;
  }
}

}  // namespace

Outcome run_request(AppState& state, const std::shared_ptr<Gate>& gate, const json::Value& args,
                    const DialogAsker& asker) {
  auto arg = [&](std::string_view key) {
    const json::Value* v = args.find(key);
    // Missing parts become empty strings and are left for the gate to judge.
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
  };
  SignedRequest signed_request{arg("pairing"), arg("key"), arg("payload"), arg("sig")};
  const std::int64_t now = state.clock().wall_ms();
  // A pairing that waited too long is refused, and its dialog goes.
  if (gate->expire_pending(now)) state.clients.dialogs.withdraw(DialogKind::pairing);
  auto verified =
      gate->authenticate(signed_request, state.settings().snapshot().browser_pairings, now);
  // The payload of a save or check carries a password. This copy is wiped before the result is
  // looked at, so a refused request leaves none behind either.
  crypto::wipe(signed_request.payload.data(), signed_request.payload.size());
  if (!verified) return std::unexpected(std::move(verified.error()));
  const Inner* inner = nullptr;
  for (const Inner& i : kInner) {
    if (i.name == verified->cmd) inner = &i;
  }
  if (inner == nullptr) return fail(bad_request("unknown browser command"));
  // Only `pair_start` and `pair_status` get past this without a pairing; a browser could not
  // become paired otherwise.
  if (inner->needs_pairing && !verified->paired) {
    return fail(CommandError::record("unpaired", "This browser is not paired with Wrenfold."));
  }
  // Comes before the handler, so a request counts as use of the pairing even when the handler then
  // fails, for instance on a locked vault.
  if (verified->paired) note_use(state, *verified, now);
  Call call{state, gate, *verified, asker};
  return inner->run(call);
}

}  // namespace wf::app::browser

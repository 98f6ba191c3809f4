// wrenfold-cli: the unlocked vault from a terminal, through the running app's
// control socket. It never asks for the master password and never receives a
// value it is not about to print: `copy` has the app put the value on its own
// clipboard. `generate` needs no app.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wf/app/control.hpp"
#include "wf/app/hardening.hpp"
#include "wf/app/listener.hpp"
#include "wf/crypto/escape.hpp"
#include "wf/crypto/generate.hpp"
#include "wf/crypto/text.hpp"
#include "wf/json.hpp"

namespace {

namespace json = wf::json;
using wf::crypto::SecretBytes;
using wf::crypto::WipingText;

// main returns these as the process's exit code and kUsage lists the same numbers, so the two must
// change together.
enum Exit : int {
  kOk = 0,
  kError = 1,
  kNotFound = 2,  // no match, or several
  kLocked = 3,
  kDenied = 4,
  kNotRunning = 5,
};

constexpr std::string_view kUsage = R"(Usage: wrenfold-cli [--socket PATH] COMMAND [OPTIONS]

Uses the vault of the running Wrenfold window while it is unlocked. The first
request of a program from a terminal asks for approval in the window.

Commands:
  status                          whether Wrenfold runs and the vault is unlocked
  ls [SEARCH] [--json]            items, all or those matching SEARCH
  show ITEM [--field KEY] [--reveal] [--json]
                                  an item; secret values only with --field or --reveal
  copy ITEM [--field KEY]         copy a value (default: the password) with the
                                  app's clipboard, which clears it after the usual delay
  totp ITEM                       the item's current one-time code
  generate [--length N] [--no-symbols] | [--words N] [--separator S]
                                  a new password or passphrase (no app needed)
  lock                            lock the vault
  unlock                          bring up the window's lock screen

ITEM is an item's id, its exact name, or a search that matches one item only.

Exit codes:
  0  success
  1  error (bad usage, a failed request)
  2  item not found, or several items match (they are listed)
  3  the vault is locked
  4  the request was denied in the window
  5  Wrenfold is not running
)";

// Straight to the descriptor: stdio's buffer would keep a copy nobody wipes.
void write_all(int fd, std::string_view text) {
  // A write may take only part of the text or be interrupted by a signal; the loop goes on from
  // the first byte not yet taken.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}
void out(std::string_view text) {
  write_all(STDOUT_FILENO, text);
}
void err(std::string_view text) {
  write_all(STDERR_FILENO, text);
}

// Item texts come from anywhere (an import, a page): on a terminal their
// control characters are shown as escapes, or they would drive the terminal
// (set its clipboard, its title, rewrite what is on screen). A pipe gets the
// bytes as stored. Line breaks stay in multi-line values.
const bool g_out_tty = isatty(STDOUT_FILENO) == 1;
// Kept apart from standard output, as either can be redirected alone: with standard error sent to
// a file, the names in a list of matches go there unescaped while standard output is still
// escaped.
const bool g_err_tty = isatty(STDERR_FILENO) == 1;

// The escaped copy is an ordinary string, which does not clear itself, so it is wiped by hand once
// its text has been appended.
void append_escaped(WipingText& out, std::string_view s, bool multiline) {
  std::string escaped = wf::crypto::escape_controls(s, multiline);
  out += escaped;
  wf::crypto::wipe(escaped.data(), escaped.capacity());
}

// `text` as it goes to standard output (or error): escaped on a terminal.
void append_shown(WipingText& out, std::string_view text, bool multiline = false,
                  bool tty = g_out_tty) {
  if (tty) {
    append_escaped(out, text, multiline);
  } else {
    out += text;
  }
}
// For short texts such as names, hosts and ids, which may end up in an ordinary string. Field
// values and notes go through append_shown into a WipingText instead.
std::string shown(std::string_view text, bool tty = g_out_tty) {
  WipingText t;
  append_shown(t, text, false, tty);
  return std::string(t.view());
}

// Returns the exit code so that a caller can report and leave in one statement.
int usage_error(std::string_view why) {
  err("wrenfold-cli: " + std::string(why) + "\nTry 'wrenfold-cli --help'.\n");
  return kError;
}

// What the command line gave, filled by main before any command runs. The optionals tell "not
// given" from a value, which run_generate needs both to refuse options that do not go together and
// to put in its defaults.
struct Options {
  std::vector<std::string> positional;
  std::optional<std::string> field;
  std::optional<std::string> separator;
  std::optional<std::uint32_t> length;
  std::optional<std::uint32_t> words;
  bool json = false;
  bool reveal = false;
  bool no_symbols = false;
};

// Takes a whole decimal number or nothing. from_chars stops at the first character that does not
// fit, so "12x" leaves end short of the end and is refused; an empty string, "-1" and 4294967296
// fail in from_chars itself. Zero passes and is left to the generator to judge.
std::optional<std::uint32_t> number(std::string_view s) {
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// The control socket, where the app listens.
std::optional<std::filesystem::path> default_socket() {
  // A relative path counts as unset, so the socket is never looked for below the current
  // directory.
  const char* base = std::getenv("XDG_RUNTIME_DIR");
  if (base == nullptr || base[0] != '/') return std::nullopt;
  return std::filesystem::path(base) / "wrenfold" / "control.sock";
}

// One connection to the app, opened by the first call() and kept for later ones. Errors are
// printed here, so a caller only passes on the exit code it gets.
class Session {
 public:
  explicit Session(std::filesystem::path socket) : socket_(std::move(socket)) {}

  // The answer's "ok" value, or the exit code after the error was told.
  std::expected<json::Value, int> call(std::string_view cmd, json::Value args) {
    if (!client_) {
      auto connected = wf::app::local::FrameClient::connect(socket_);
      if (!connected) {
        err("Wrenfold is not running (nothing answers at " + socket_.string() + ").\n");
        return std::unexpected(kNotRunning);
      }
      client_.emplace(std::move(*connected));
      // The app names this program by /proc/PID/exe, which only a dumpable
      // process lets the user's other processes read: one answer first, then
      // hardening, and only then a request whose answer may hold a secret.
      if (cmd != "status") {
        // This answer is thrown away; having it shows that the app has dealt with this connection
        // while the process could still be looked up. When the command is itself "status", its own
        // exchange is the first one and hardening is left out.
        auto first = exchange("status", json::Value(json::Object{}));
        if (!first) return first;
      }
      if (auto hardened = wf::app::harden_process(); !hardened) {
        err("wrenfold-cli: " + hardened.error() + "\n");
        return std::unexpected(kError);
      }
    }
    return exchange(cmd, std::move(args));
  }

 private:
  // Sends one request and waits for its one answer. The request is written into a WipingText
  // because its arguments may be private, such as a search text.
  std::expected<json::Value, int> exchange(std::string_view cmd, json::Value args) {
    WipingText request;
    json::append_to(
        request, json::Value::object(
                     {{"v", wf::app::kControlVersion}, {"cmd", cmd}, {"args", std::move(args)}}));
    const auto* p = reinterpret_cast<const std::uint8_t*>(request.data());
    std::optional<SecretBytes> reply;
    // The reply stays empty whether sending or receiving failed, so one check below covers both.
    // The limit is 16 shifted left by 20, that is 16777216 bytes.
    if (client_->send(std::span(p, request.size()))) reply = client_->receive(16u << 20);
    if (!reply) {
      err("Wrenfold closed the connection without an answer.\n");
      return std::unexpected(kError);
    }
    auto parsed =
        json::parse(std::string_view(reinterpret_cast<const char*>(reply->data()), reply->size()));
    if (!parsed || !parsed->is_object()) {
      err("Wrenfold sent an answer that cannot be read.\n");
      return std::unexpected(kError);
    }
    json::Value& answer = *parsed;
    // The value is moved out of the parsed answer rather than copied, so a secret in it is not
    // duplicated. The presence of the key decides, whatever its value.
    for (auto& [key, value] : answer.as_object()) {
      if (key == "ok") return std::move(value);
    }
    const json::Value* e = answer.find("error");
    return std::unexpected(report_error(e != nullptr ? *e : json::Value()));
  }

  // Prints the app's message and turns its error code into an exit code. A code that is missing,
  // not a string or not known here ends as kError.
  static int report_error(const json::Value& e) {
    const json::Value* code = e.find("code");
    const json::Value* message = e.find("message");
    const std::string c = code != nullptr && code->is_string() ? code->as_string() : "error";
    std::string text =
        message != nullptr && message->is_string() ? message->as_string() : "The request failed.";
    err("wrenfold-cli: " + text + "\n");
    // When several items match, the app can list them; the id is printed first because it is what
    // the user can pass as ITEM to pick one. Entries without both texts are skipped.
    if (const json::Value* matches = e.find("matches"); matches != nullptr && matches->is_array()) {
      for (const auto& m : matches->as_array()) {
        const json::Value* id = m.find("id");
        const json::Value* name = m.find("name");
        if (id == nullptr || name == nullptr || !id->is_string() || !name->is_string()) continue;
        err("  " + id->as_string() + "  " + shown(name->as_string(), g_err_tty) + "\n");
      }
    }
    if (c == "not_found" || c == "ambiguous") return kNotFound;
    if (c == "locked") return kLocked;
    if (c == "denied") return kDenied;
    return kError;
  }

  std::filesystem::path socket_;
  std::optional<wf::app::local::FrameClient> client_;
};

// A missing member and one that is not a string both read as empty, which ls uses to leave out the
// host column.
std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

// Prints an answer as one line of JSON. A pipe gets it as serialized; a terminal gets a second
// pass that changes only how some characters are written, not what a JSON reader makes of them.
void print_json(const json::Value& v) {
  WipingText text;
  json::append_to(text, v);
  text += '\n';
  if (!g_out_tty) return out(text.view());
  // JSON escapes the C0 controls; a terminal would still act on the C1 ones.
  WipingText escaped;
  escaped.reserve(text.size());
  const std::string_view t = text.view();
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto b = static_cast<unsigned char>(t[i]);
    // For the last byte there is no next one; 0 lies outside the range tested below, so a final
    // 0xC2 is copied as it is.
    const auto next = i + 1 < t.size() ? static_cast<unsigned char>(t[i + 1]) : 0;
    if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
      constexpr std::string_view kHex = "0123456789abcdef";
      escaped += "\\u00";
      escaped += kHex[next >> 4];
      escaped += kHex[next & 15];
      // The second byte of the pair is already part of the escape.
      ++i;
    } else {
      escaped += t[i];
    }
  }
  out(escaped.view());
}

int run_generate(const Options& o) {
  // Starts out as the error only because there is no secret yet to hold; whichever branch runs
  // below replaces it.
  std::expected<wf::crypto::GeneratedSecret, wf::crypto::Unsatisfiable> made =
      std::unexpected(wf::crypto::Unsatisfiable{});
  if (o.words) {
    if (o.length || o.no_symbols)
      return usage_error("--words does not go with --length or --no-symbols");
    made = wf::crypto::generate_passphrase(
        wf::crypto::PassphraseRequest{*o.words, o.separator.value_or("-"), false, false});
  } else {
    if (o.separator) return usage_error("--separator goes with --words");
    // Without --length a password gets length 20.
    made = wf::crypto::generate_password(
        wf::crypto::PasswordRequest{o.length.value_or(20), true, true, true, !o.no_symbols, {}});
  }
  if (!made) {
    err("wrenfold-cli: " + std::string(wf::crypto::kUnsatisfiableMessage) + "\n");
    return kError;
  }
  // The line break is added in the wiping buffer, so secret and break leave together and no
  // ordinary string holds them.
  WipingText line(made->value.view());
  line += '\n';
  out(line.view());
  return kOk;
}

// Carries out every command except generate. Each branch checks its argument count before it calls
// the app, so a mistyped command neither connects nor brings up an approval request.
int run(std::string_view cmd, const Options& o, Session& s) {
  const auto& pos = o.positional;
  auto want = [&](std::size_t min, std::size_t max) {
    return pos.size() >= min && pos.size() <= max;
  };
  if (cmd == "status") {
    if (!want(0, 0)) return usage_error("status takes no arguments");
    auto r = s.call("status", json::Value(json::Object{}));
    if (!r) return r.error();
    // print_json returns nothing, so the comma makes kOk the value of the whole expression.
    if (o.json) return print_json(*r), kOk;
    const std::string state = text_of(*r, "state");
    out("Wrenfold " + text_of(*r, "version") + ": " +
        (state == "unlocked" ? "the vault is unlocked"
         : state == "locked" ? "the vault is locked"
                             : "no vault yet") +
        "\n");
    // A missing vault gives the same code as a locked one: success here means that items can be
    // read now.
    return state == "unlocked" ? kOk : kLocked;
  }
  if (cmd == "lock" || cmd == "unlock") {
    if (!want(0, 0)) return usage_error(std::string(cmd) + " takes no arguments");
    // What is "unlock" here is "present" to the app: it brings up the lock screen. No password
    // passes through this program, and it returns without waiting for the user to unlock.
    auto r = s.call(cmd == "lock" ? "lock" : "present", json::Value(json::Object{}));
    if (!r) return r.error();
    if (cmd == "lock") out("The vault is locked.\n");
    if (cmd == "unlock") out("Unlock the vault in the Wrenfold window.\n");
    return kOk;
  }
  if (cmd == "ls") {
    if (!want(0, 1)) return usage_error("ls takes at most one search");
    json::Value args = json::Value(json::Object{});
    if (!pos.empty()) args.set("query", pos[0]);
    auto r = s.call("ls", std::move(args));
    if (!r) return r.error();
    if (o.json) return print_json(*r), kOk;
    for (const auto& item : r->as_array()) {
      // Columns are separated by tabs: name, host if there is one, id. Since the host can be
      // absent, the id is best found as the last column.
      std::string line = shown(text_of(item, "name"));
      if (auto host = text_of(item, "host"); !host.empty()) line += "\t" + shown(host);
      out(line + "\t" + shown(text_of(item, "id")) + "\n");
    }
    // An empty list without a search is just an empty vault and counts as success; with a search
    // it means that nothing matched.
    return r->as_array().empty() && !pos.empty() ? kNotFound : kOk;
  }
  if (cmd == "show") {
    if (!want(1, 1)) return usage_error("show needs one item");
    json::Value args = json::Value::object({{"item", pos[0]}});
    if (o.field) args.set("field", *o.field);
    // Sent only when asked for, as the app decides from it which values to put in the answer.
    if (o.reveal) args.set("reveal", true);
    auto r = s.call("show", std::move(args));
    if (!r) return r.error();
    if (o.json) return print_json(*r), kOk;
    WipingText text;
    if (o.field) {
      // To a pipe, exactly the stored bytes (and a line break).
      const json::Value* v = r->find("value");
      if (v != nullptr && v->is_string()) append_shown(text, v->as_string(), true);
      text += '\n';
      out(text.view());
      return kOk;
    }
    append_shown(text, text_of(*r, "name"));
    text += "\n";
    // The whole item is gathered in one wiping buffer and written at the end, so revealed values
    // do not pass through ordinary strings on the way out.
    for (const auto& f : r->find("fields")->as_array()) {
      text += "  ";
      append_shown(text, text_of(f, "label"));
      text += ": ";
      const json::Value* v = f.find("value");
      // A field without a text value is one the app held back. Its key is printed because that,
      // not the label, is what --field takes.
      if (v != nullptr && v->is_string()) {
        // Only multi-line fields keep their line breaks on a terminal; in others a break is
        // escaped, so that a value cannot pass itself off as a further field.
        append_shown(text, v->as_string(), text_of(f, "kind") == "multiline");
      } else {
        text += "(hidden; --reveal or --field ";
        append_shown(text, text_of(f, "key"));
        text += ")";
      }
      text += '\n';
    }
    if (const json::Value* notes = r->find("notes"); notes != nullptr && notes->is_string()) {
      text += "  Notes: ";
      append_shown(text, notes->as_string(), true);
      text += '\n';
    }
    out(text.view());
    return kOk;
  }
  if (cmd == "copy") {
    if (!want(1, 1)) return usage_error("copy needs one item");
    json::Value args = json::Value::object({{"item", pos[0]}});
    if (o.field) args.set("field", *o.field);
    auto r = s.call("copy", std::move(args));
    if (!r) return r.error();
    const json::Value* secs = r->find("clearAfterSecs");
    // The answer names the field that was copied, which tells the user what was chosen when
    // --field was not given.
    std::string line = "Copied " + shown(text_of(*r, "field")) + ".";
    // Without a positive delay nothing is said about clearing, as there is no time to promise.
    if (secs != nullptr && secs->is_uint() && secs->as_uint() > 0) {
      line += " The clipboard clears in " + std::to_string(secs->as_uint()) + " seconds.";
    }
    out(line + "\n");
    return kOk;
  }
  if (cmd == "totp") {
    if (!want(1, 1)) return usage_error("totp needs one item");
    auto r = s.call("totp", json::Value::object({{"item", pos[0]}}));
    if (!r) return r.error();
    if (o.json) return print_json(*r), kOk;
    WipingText line;  // a code is a secret too, if a short-lived one
    if (const json::Value* c = r->find("code"); c != nullptr && c->is_string()) {
      line += c->as_string();
    }
    line += '\n';
    out(line.view());
    return kOk;
  }
  return usage_error("unknown command " + std::string(cmd));
}

}  // namespace

// Reads the whole command line first, then runs one command. Options may stand before or after the
// command and its arguments, and an option given twice keeps its last value.
int main(int argc, char** argv) {
  // Hardening waits for the app to have seen this program (see Session);
  // nothing secret exists before it.
  std::optional<std::filesystem::path> socket;
  // The first word that is not an option; later ones become positional arguments.
  std::optional<std::string> cmd;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // Takes the next argument and moves the loop's own index past it, so it is not read again as
    // an option. It is taken as it stands, even with a leading dash: "--separator --" sets the
    // separator to two dashes.
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      (void)name;
      return std::string(argv[++i]);
    };
    // Acts as soon as it is reached: no command is needed, and the arguments after it are not
    // looked at.
    if (a == "--help" || a == "-h") {
      out(kUsage);
      return kOk;
    }
    if (a == "--version") {
      out("wrenfold-cli " + std::string(wf::app::kVersion) + "\n");
      return kOk;
    }
    if (a == "--json") {
      o.json = true;
    } else if (a == "--reveal") {
      o.reveal = true;
    } else if (a == "--no-symbols") {
      o.no_symbols = true;
    } else if (a == "--socket" || a == "--field" || a == "--separator" || a == "--length" ||
               a == "--words") {
      auto v = value(a);
      if (!v) return usage_error(std::string(a) + " needs a value");
      if (a == "--socket") socket = *v;
      if (a == "--field") o.field = *v;
      if (a == "--separator") o.separator = *v;
      if (a == "--length" || a == "--words") {
        // Parsed once for both options; the conditional below picks which of the two fields
        // receives it.
        auto n = number(*v);
        if (!n) return usage_error(std::string(a) + " needs a number");
        (a == "--length" ? o.length : o.words) = *n;
      }
    } else if (a.starts_with("-") && a.size() > 1) {
      // A lone "-" does not get here: the length test lets it through as an ordinary word, so it
      // can be a search or an item name.
      return usage_error("unknown option " + std::string(a));
    } else if (!cmd) {
      cmd = std::string(a);
    } else {
      o.positional.emplace_back(a);
    }
  }
  if (!cmd) {
    // The same text as --help, but on standard error and with a failure code, as nothing was asked
    // for.
    err(kUsage);
    return kError;
  }
  // Handled before the socket is looked up, so it works without XDG_RUNTIME_DIR. No app has to
  // identify this process, so hardening comes at once, before the secret is made.
  if (*cmd == "generate") {
    if (!o.positional.empty()) return usage_error("generate takes options only");
    if (auto hardened = wf::app::harden_process(); !hardened) {
      err("wrenfold-cli: " + hardened.error() + "\n");
      return kError;
    }
    return run_generate(o);
  }
  // A path given with --socket wins, and the environment is then not consulted.
  if (!socket) socket = default_socket();
  if (!socket) {
    err("Wrenfold is not running (XDG_RUNTIME_DIR is not set).\n");
    return kNotRunning;
  }
  // Only stores the path; the connection is made by the first call.
  Session session(*socket);
  return run(*cmd, o, session);
}

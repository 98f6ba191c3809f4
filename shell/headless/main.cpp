// wrenfold-bridge: the core behind a JSON-lines protocol on stdin/stdout, with
// a harness platform. Tests and the front end's dev server drive it.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness_platform.hpp"
#include "line_reader.hpp"
#include "wf/app/clipboard.hpp"
#include "wf/app/control.hpp"
#include "wf/app/core.hpp"
#include "wf/app/files.hpp"
#include "wf/app/hardening.hpp"
#include "wf/app/process.hpp"
#include "wf/app/ssh_agent.hpp"
#include "wf/app/state.hpp"
#include "wf/crypto/kdf.hpp"
#include "wf/crypto/text.hpp"

namespace {

using wf::app::CommandError;
using wf::app::Outcome;
namespace json = wf::json;

// Turns each request line into a core command or a harness control and writes the replies.
// Controls run at once on the reading thread; commands go to the dispatcher, whose callback holds
// a pointer to this object. The bridge must therefore stay until the core's tasks are finished,
// which main sees to.
class Bridge {
 public:
  Bridge(wf::bridge::LineWriter& out, wf::bridge::HarnessPlatform& platform, wf::app::Core& core)
      : out_(out), platform_(platform), state_(core.state()), dispatcher_(core.dispatcher()) {}
  // Drops still being added finish before the state they work on goes.
  ~Bridge() {
    // Only the reading thread adds to drops_, so no lock is needed here.
    for (auto& t : drops_) t.join();
  }

  // False when the input asked to exit.
  bool handle_line(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed) return fail_line("malformed JSON: " + parsed.error().message);
    json::Value& msg = *parsed;
    if (!msg.is_object()) return fail_line("a request must be a JSON object");
    const json::Value* id = msg.find("id");
    if (id == nullptr) return fail_line("a request needs an id");
    // Missing or null args become an empty object, so the controls can look up members without a
    // check first.
    json::Value args = json::Value(json::Object{});
    for (auto& [key, value] : msg.as_object()) {
      if (key == "args" && !value.is_null()) args = std::move(value);  // moved, not copied
    }

    const json::Value* cmd = msg.find("cmd");
    const json::Value* harness = msg.find("harness");
    // Exactly one of the two names may be present: a request with both, or with neither, gets the
    // error at the end.
    if (cmd != nullptr && cmd->is_string() && harness == nullptr) {
      // Copied because id points into msg, which is emptied two lines on.
      json::Value rid = *id;
      const std::string name = cmd->as_string();
      msg = json::Value();  // the request text goes before the answer does
      bool known = dispatcher_.dispatch(
          name, std::move(args), [this, rid](Outcome outcome) { reply(rid, std::move(outcome)); });
      // Relies on a refused command leaving its callback uncalled; otherwise the request would be
      // answered twice.
      if (!known) reply(rid, std::unexpected(CommandError::plain("unknown command " + name)));
      return true;
    }
    if (harness != nullptr && harness->is_string() && cmd == nullptr) {
      const std::string name = harness->as_string();
      Outcome outcome = control(name, args);
      // Here msg is still whole, so id can be used directly. The reply is written before the
      // return value ends the loop, so "exit" is answered too.
      reply(*id, std::move(outcome));
      return name != "exit";
    }
    return fail_line("a request needs either a \"cmd\" or a \"harness\" name");
  }

  void refuse_line(std::string why) { fail_line(std::move(why)); }

 private:
  // Answers with a null id, as the request's own is not known or not usable. Returns true so that
  // callers can pass it on and reading continues after a bad line.
  bool fail_line(std::string why) {
    out_.write(json::Value::object({{"id", nullptr}, {"error", std::move(why)}}));
    return true;
  }

  void reply(const json::Value& id, Outcome outcome) {
    if (outcome) {
      // Members are moved in: an initializer list would copy a whole listing.
      json::Object reply;
      // Room for both members at once, so adding the second moves nothing.
      reply.reserve(2);
      reply.emplace_back("id", id);
      reply.emplace_back("ok", std::move(*outcome));
      out_.write(json::Value(std::move(reply)));
    } else {
      out_.write(json::Value::object({{"id", id}, {"error", outcome.error().to_json()}}));
    }
  }

  static Outcome bad(std::string_view control, std::string_view why) {
    return std::unexpected(
        CommandError::plain("harness " + std::string(control) + ": " + std::string(why)));
  }

  // Arguments are checked before anything is changed, so a request answered with an error about
  // them has had no effect.
  Outcome control(const std::string& name, const json::Value& args) {
    if (name == "dialogs") {
      const json::Value* answers = args.find("answers");
      if (answers == nullptr || !answers->is_array()) return bad(name, "needs an answers array");
      platform_.queue_dialog_answers(answers->as_array());
      return json::Value();
    }
    if (name == "approvals") {
      // The held approval dialogs' ids; with "answer": {"id", "with"}, answers one.
      if (const json::Value* answer = args.find("answer")) {
        if (!answer->is_object()) return bad(name, "answer needs an object");
        const json::Value* id = answer->find("id");
        const json::Value* with = answer->find("with");
        if (id == nullptr || !id->is_uint() || with == nullptr) {
          return bad(name, "answer needs an id and a with");
        }
        // The callback runs on this thread and the entry is gone before the list below is made, so
        // the answered id is not in it.
        if (!platform_.answer_held(id->as_uint(), *with)) return bad(name, "no such held dialog");
      }
      return json::Value::object({{"held", platform_.held_approvals()}});
    }
    if (name == "clipboard") {
      // The first member found decides and the rest are ignored: with both "set" and "failRead",
      // only the text is set.
      if (const json::Value* set = args.find("set")) {
        if (!set->is_string()) return bad(name, "set needs a string");
        platform_.clipboard_set(set->as_string());
        return json::Value();
      }
      if (const json::Value* hold = args.find("holdTimers")) {
        if (!hold->is_bool()) return bad(name, "holdTimers needs a boolean");
        wf::app::hold_clipboard_timers(hold->as_bool());
        return json::Value();
      }
      // Being present is enough; even a false value runs the timers.
      if (args.find("runTimers") != nullptr) {
        wf::app::run_held_clipboard_timers();  // as if every held delay had passed
        return json::Value();
      }
      const json::Value* fr = args.find("failRead");
      const json::Value* fw = args.find("failWrite");
      if (fr != nullptr || fw != nullptr) {
        if ((fr != nullptr && !fr->is_bool()) || (fw != nullptr && !fw->is_bool())) {
          return bad(name, "failRead and failWrite are booleans");
        }
        // A flag left out is passed as nothing and keeps its earlier setting.
        platform_.clipboard_fail(fr ? std::optional(fr->as_bool()) : std::nullopt,
                                 fw ? std::optional(fw->as_bool()) : std::nullopt);
        return json::Value();
      }
      // Reached when no member asked for a change; text is null until something has been put on
      // the clipboard.
      auto text = platform_.clipboard_text();
      json::Value answer =
          json::Value::object({{"text", text ? json::Value(*text) : json::Value()}});
      if (platform_.clipboard_secret()) answer.set("secret", true);  // only when marked
      return answer;
    }
    if (name == "window") {
      const json::Value* event = args.find("event");
      if (event == nullptr || !event->is_string()) return bad(name, "needs an event name");
      if (event->as_string() == "focus_lost") {
        wf::app::on_focus_lost(state_);
        return json::Value();
      }
      if (event->as_string() == "files_dropped") {
        const json::Value* paths = args.find("paths");
        if (paths == nullptr || !paths->is_array()) return bad(name, "files_dropped needs paths");
        std::vector<std::filesystem::path> list;
        // The whole list is checked before a thread starts, so one bad entry means nothing is
        // added.
        for (const auto& p : paths->as_array()) {
          if (!p.is_string()) return bad(name, "paths are strings");
          list.emplace_back(p.as_string());
        }
        // Like the window: one thread per drop, the answer does not wait for it.
        drops_.emplace_back([this, list = std::move(list)]() mutable {
          // The thread owns its list, since the request it came from is gone before the work ends.
          // It uses state_ through this object, which the destructor's join keeps alive.
          wf::app::add_dropped_files(state_, std::move(list));
        });
        return json::Value();
      }
      return bad(name, "unknown window event");
    }
    if (name == "opened") {
      if (const json::Value* fail = args.find("fail")) {
        if (!fail->is_bool()) return bad(name, "fail needs a boolean");
        platform_.set_open_fails(fail->as_bool());
        return json::Value();
      }
      return platform_.opened();
    }
    if (name == "keychain") {
      // Statuses to answer (each given one replaces its own), the items to hold
      // (account -> hex value), whether reads wait; answers the items, the calls
      // so far and the reads waiting.
      wf::bridge::ScriptedKeychain& kc = platform_.scripted_keychain();
      // Works on a copy, written back once every argument has passed. Statuses not named stay as
      // they were: "add" set in one request and "read" in the next leaves both in force.
      wf::bridge::ScriptedKeychain::Script s = kc.script();
      bool scripted = false;
      if (const json::Value* ac = args.find("accessControl")) {
        if (!ac->is_bool()) return bad(name, "accessControl needs a boolean");
        s.access_control = ac->as_bool();
        scripted = true;
      }
      if (const json::Value* mo = args.find("memoryOnly")) {
        if (!mo->is_bool()) return bad(name, "memoryOnly needs a boolean");
        s.memory_only = mo->as_bool();
        scripted = true;
      }
      // Pairs each request member with the status it sets, so all five share one check; "delete"
      // is the name for remove.
      struct {
        const char* key;
        int* out;
      } codes[] = {{"add", &s.add},
                   {"update", &s.update},
                   {"read", &s.read},
                   {"delete", &s.remove},
                   {"confirm", &s.confirm}};
      for (auto& c : codes) {
        if (const json::Value* v = args.find(c.key)) {
          // The range is checked before narrowing: 3000000000 is refused, where a cast to a 32-bit
          // int would give -1294967296.
          if (!v->is_int() || v->as_int() < std::numeric_limits<int>::min() ||
              v->as_int() > std::numeric_limits<int>::max()) {
            return bad(name, std::string(c.key) + " needs an integer status");
          }
          *c.out = static_cast<int>(v->as_int());
          scripted = true;
        }
      }
      // Tells a request without "items", which keeps the store, from one with an empty object,
      // which clears it.
      std::optional<wf::bridge::ScriptedKeychain::Items> items;
      if (const json::Value* it = args.find("items")) {
        if (!it->is_object()) return bad(name, "items needs an object");
        items.emplace();
        for (const auto& [account, value] : it->as_object()) {
          // A value that is not a string takes the same path as one that is not valid hex.
          auto bytes = value.is_string() ? wf::crypto::from_hex(value.as_string()) : std::nullopt;
          if (!bytes) return bad(name, "item values are hex strings");
          items->emplace(account, wf::crypto::SecretBytes(bytes->begin(), bytes->end()));
        }
      }
      if (const json::Value* hold = args.find("holdReads")) {
        if (!hold->is_bool()) return bad(name, "holdReads needs a boolean");
        kc.hold_reads(hold->as_bool());
      }
      if (scripted) kc.set_script(s);
      if (items) kc.set_items(std::move(*items));
      // Made after the changes, so the answer shows the new items; a request without members only
      // reports.
      return kc.report();
    }
    if (name == "clock") {
      const json::Value* off = args.find("wallOffsetMs");
      // A value above INT64_MAX is refused because as_int could not represent it; negative offsets
      // are accepted.
      if (off == nullptr || !off->is_int() ||
          (off->is_uint() && off->as_uint() > static_cast<std::uint64_t>(INT64_MAX))) {
        return bad(name, "needs wallOffsetMs as an integer");
      }
      state_.clock().set_wall_offset_ms(off->as_int());
      return json::Value();
    }
    if (name == "kdf") {
      const json::Value* m = args.find("memoryKib");
      const json::Value* t = args.find("iterations");
      // Bounded before the casts below: 4294967296 would otherwise turn into 0.
      if (m == nullptr || t == nullptr || !m->is_uint() || !t->is_uint() ||
          m->as_uint() > UINT32_MAX || t->as_uint() > UINT32_MAX) {
        return bad(name, "needs memoryKib and iterations as unsigned integers");
      }
      const auto mk = static_cast<std::uint32_t>(m->as_uint());
      const auto it = static_cast<std::uint32_t>(t->as_uint());
      // Tested on the narrowed values that are about to be used; a refusal leaves any earlier
      // override in place.
      if (!wf::crypto::validate_kdf_params(mk, it, 1, 16)) {
        return bad(name, "costs outside the accepted ranges");
      }
      state_.set_kdf_override(wf::app::KdfCosts{mk, it});
      return json::Value();
    }
    if (name == "network") {
      // A shorter time limit for network requests, so a test need not wait out the real one.
      const json::Value* ms = args.find("timeLimitMs");
      // Accepts 1 to 3600000 milliseconds, an hour at most, so the signed cast below cannot change
      // the value.
      if (ms == nullptr || !ms->is_uint() || ms->as_uint() == 0 || ms->as_uint() > 3'600'000) {
        return bad(name, "needs timeLimitMs as a positive integer");
      }
      wf::app::set_network_time_limit_for_tests(
          std::chrono::milliseconds(static_cast<std::int64_t>(ms->as_uint())));
      return json::Value();
    }
    if (name == "unlock") {
      // Whether an unlock has the vault out of its slot, so tests can act while one runs.
      bool running = false;
      {
        // The flag is read while the session lock is held, and the block lets the lock go before
        // the reply is built. A poisoned slot answers false without looking at the flag.
        auto slot = state_.session.lock();
        running = !slot.poisoned() && state_.unlock_running;
      }
      return json::Value::object({{"running", running}});
    }
    if (name == "process") {
      // What the process hardening left in force, as the kernel reports it.
      return json::Value::object({{"dumpable", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0}});
    }
    // Nothing to do here: handle_line answers and then stops the loop on the name.
    if (name == "exit") return json::Value();
    return std::unexpected(CommandError::plain("unknown harness control " + name));
  }

  wf::bridge::LineWriter& out_;
  wf::bridge::HarnessPlatform& platform_;
  wf::app::AppState& state_;
  wf::app::Dispatcher& dispatcher_;
  // One thread per files_dropped event; finished ones stay here until the destructor joins them.
  std::vector<std::thread> drops_;
};

}  // namespace

// Exits with 2 for a wrong argument, 1 when something fails to start and 0 once the input ends or
// asks to exit. Failures before the loop go to stderr, as stdout carries only protocol lines.
int main(int argc, char** argv) {
  // --listen: serve the control socket, at $XDG_RUNTIME_DIR/wrenfold/control.sock
  // or at the path given as --listen=PATH, and the SSH agent in the same folder.
  std::optional<std::filesystem::path> listen;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--listen") {
      // An empty path asks for the default place. A later --listen replaces an earlier one.
      listen.emplace();
    } else if (arg.starts_with("--listen=")) {
      // Nine is the length of "--listen=", so "--listen=/run/x/c.sock" leaves "/run/x/c.sock".
      listen.emplace(arg.substr(9));
    } else {
      std::fprintf(stderr, "wrenfold-bridge: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  // Done before the core starts, so no vault state exists in a process that could not be hardened.
  if (auto hardened = wf::app::harden_process(); !hardened) {
    std::fprintf(stderr, "failed to start Wrenfold: %s\n", hardened.error().c_str());
    return 1;
  }
  wf::bridge::LineWriter out;
  // The writer, platform and clock are declared before the core, so they are destroyed after it.
  wf::bridge::HarnessPlatform platform(out);
  wf::app::Clock clock;
  auto core = wf::app::Core::start(platform, clock);
  if (!core) {
    std::fprintf(stderr, "failed to start Wrenfold: %s\n", core.error().message.c_str());
    return 1;
  }
  std::unique_ptr<wf::app::ControlServer> control;
  std::unique_ptr<wf::app::SshAgentServer> agent;
  if (listen) {
    std::filesystem::path agent_path;
    // Worked out before listen is moved from below: "/run/x/c.sock" puts the agent's socket in
    // "/run/x". With no path given, agent_path stays empty.
    if (!listen->empty()) agent_path = listen->parent_path() / wf::app::kSshAgentSocketName;
    auto started =
        wf::app::ControlServer::start((*core)->state(), (*core)->runtime(), std::move(*listen));
    if (!started) {
      std::fprintf(stderr, "failed to start the control socket: %s\n", started.error().c_str());
      return 1;
    }
    control = std::move(*started);
    // After the control socket, whose folder checks speak for both.
    auto agent_started =
        wf::app::SshAgentServer::start((*core)->state(), (*core)->runtime(), agent_path);
    if (!agent_started) {
      std::fprintf(stderr, "failed to start the SSH agent: %s\n", agent_started.error().c_str());
      return 1;
    }
    agent = std::move(*agent_started);
  }
  {
    // In a block of its own, so the bridge and the reader's buffer go while the core is still
    // there.
    Bridge bridge(out, platform, **core);
    wf::bridge::LineReader reader(STDIN_FILENO, wf::app::kMaxRequestBytes);
    std::string_view line;
    for (;;) {
      // The line points into the reader's buffer and is valid only until the next call, so each
      // request is parsed before the next is read.
      const auto status = reader.next(line);
      if (status == wf::bridge::LineReader::Status::end) break;
      if (status == wf::bridge::LineReader::Status::too_long) {
        // The dropped line was never parsed, so its id is unknown and the error carries a null
        // one. Reading goes on with the next line.
        bridge.refuse_line("request longer than " + std::to_string(wf::app::kMaxRequestBytes) +
                           " bytes");
        continue;
      }
      // Lines of only spaces, tabs or carriage returns are passed over without a reply.
      if (line.find_first_not_of(" \t\r") != std::string_view::npos && !bridge.handle_line(line)) {
        break;
      }
    }
    // The order matters: a task held in a keychain read could not finish, and a server still
    // running could bring new work while the tasks are being finished.
    platform.scripted_keychain().hold_reads(false);  // no unlock waits on a prompt forever
    control.reset();                                 // no request arrives after this
    agent.reset();
    (*core)->finish_tasks();  // before the bridge they answer through goes
  }
  return 0;
}

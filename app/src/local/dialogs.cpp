/*
 * Shortens and escapes text for dialogs, and keeps the list of approval dialogs now open. ask
 * enters a dialog in the list, then hands it to the platform, whose answer comes back through
 * State::finish; connection_closed and withdraw take dialogs off the list through withdraw_if and
 * answer deny. Whoever removes the entry gives the answer, so an asker hears at most once. The
 * mutex covers only the lists and the id counter: platform calls and askers' callbacks run outside
 * it and may call back in.
 */
#include "wf/app/dialogs.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "wf/crypto/escape.hpp"
#include "wf/crypto/text.hpp"

namespace wf::app {

namespace {

// Cut on character boundaries, then escaped: an escape is never cut in two.
std::string visible(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size() && chars < max_chars) {
    i += crypto::utf8::decode_at(text, i).length;
    ++chars;
  }
  std::string out = crypto::escape_controls(text.substr(0, i), false);
  // The limit counts characters before escaping, and the ellipsis comes on top: with max_chars 3,
  // "abcd" gives "abc…", while "abc" ends with i at text.size() and stays as it is.
  if (i < text.size()) out += "\u2026";
  return out;
}

// Calls the asker's `done` once, whoever comes first: the user or a withdrawal.
struct Once {
  std::mutex mu;
  std::function<void(ApprovalAnswer)> fn;
  void call(ApprovalAnswer a) {
    std::function<void(ApprovalAnswer)> f;
    {
      std::lock_guard lk(mu);
      // Emptying fn under the lock makes a second caller find nothing; calling f after the lock is
      // released lets the callback use this object again without a deadlock.
      f = std::exchange(fn, nullptr);
    }
    if (f) f(a);
  }
};

}  // namespace

std::string dialog_text(std::string_view text, std::size_t max_chars) {
  return visible(text, max_chars);
}

std::string dialog_path(std::string_view path) {
  return visible(path, std::string_view::npos);
}

struct DialogGate::State {
  struct Open {
    std::uint64_t id = 0;
    DialogAsker who;
    DialogKind kind = DialogKind::approval;
    Platform* platform = nullptr;
    std::shared_ptr<Once> done;
    bool shown = false;  // request_approval has returned
  };
  std::mutex mu;
  std::vector<Open> open;
  // Withdrawn before the platform had shown them: ask withdraws them once shown.
  std::vector<std::uint64_t> withdrawn_unshown;
  std::uint64_t next_id = 1;

  // Under mu.
  bool refuses(const DialogAsker& who, DialogKind kind) const {
    // A pid can be reused, so the start time must match too before two askers count as one
    // process. Pairing is exclusive across all askers.
    return std::any_of(open.begin(), open.end(), [&](const Open& o) {
      return (o.who.pid == who.pid && o.who.start_time == who.start_time) ||
             (kind == DialogKind::pairing && o.kind == DialogKind::pairing);
    });
  }

  void finish(std::uint64_t id, ApprovalAnswer answer) {
    std::shared_ptr<Once> done;
    {
      std::lock_guard lk(mu);
      auto it = std::find_if(open.begin(), open.end(), [&](const Open& o) { return o.id == id; });
      if (it == open.end()) return;  // withdrawn already
      done = std::move(it->done);
      open.erase(it);
    }
    done->call(answer);
  }

  template <class Pred>
  void withdraw_if(Pred pred) {
    std::vector<Open> gone;
    {
      std::lock_guard lk(mu);
      for (auto it = open.begin(); it != open.end();) {
        if (pred(*it)) {
          // The id is left for ask to find, because the platform may not know this dialog yet and
          // a withdrawal now could be lost.
          if (!it->shown) withdrawn_unshown.push_back(it->id);
          gone.push_back(std::move(*it));
          it = open.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (Open& o : gone) {
      if (o.shown) o.platform->withdraw_approval(o.id);
      o.done->call(ApprovalAnswer::deny);
    }
  }
};

DialogGate::DialogGate() : state_(std::make_shared<State>()) {}
DialogGate::~DialogGate() = default;

// False means refused, and `done` is not called. The platform is kept as a plain pointer, so it
// must outlive the dialogs opened on it.
bool DialogGate::ask(Platform& platform, ApprovalRequest request, const DialogAsker& who,
                     DialogKind kind, std::function<void(ApprovalAnswer)> done) {
  auto once = std::make_shared<Once>();
  once->fn = std::move(done);
  std::uint64_t id = 0;
  {
    std::lock_guard lk(state_->mu);
    if (state_->refuses(who, kind)) return false;
    id = state_->next_id++;
    state_->open.push_back(State::Open{id, who, kind, &platform, once});
  }
  // The connection may have closed before the dialog was registered; its
  // close is not announced again.
  if (who.connection != 0 && who.open && !who.open()) connection_closed(who.connection);
  {
    std::lock_guard lk(state_->mu);
    if (std::erase(state_->withdrawn_unshown, id) != 0) return true;  // never shown
  }
  request.id = id;
  // The platform may answer before this returns, from this thread.
  platform.request_approval(request, [weak = std::weak_ptr<State>(state_), id](ApprovalAnswer a) {
    if (auto s = weak.lock()) s->finish(id, a);
  });
  bool withdrawn_meanwhile = false;
  {
    std::lock_guard lk(state_->mu);
    auto it = std::find_if(state_->open.begin(), state_->open.end(),
                           [&](const State::Open& o) { return o.id == id; });
    // Setting shown and taking the id from withdrawn_unshown share one lock, so a withdrawal
    // either left its id here or sees shown and calls the platform itself. The entry is missing if
    // it was answered or withdrawn during request_approval.
    if (it != state_->open.end()) it->shown = true;
    withdrawn_meanwhile = std::erase(state_->withdrawn_unshown, id) != 0;
  }
  if (withdrawn_meanwhile) platform.withdraw_approval(id);
  return true;
}

bool DialogGate::busy(const DialogAsker& who, DialogKind kind) const {
  std::lock_guard lk(state_->mu);
  return state_->refuses(who, kind);
}

void DialogGate::connection_closed(std::uint64_t connection) {
  if (connection == 0) return;
  state_->withdraw_if([&](const State::Open& o) { return o.who.connection == connection; });
}

void DialogGate::withdraw(DialogKind kind) {
  state_->withdraw_if([&](const State::Open& o) { return o.kind == kind; });
}

std::size_t DialogGate::open() const {
  std::lock_guard lk(state_->mu);
  return state_->open.size();
}

}  // namespace wf::app

#include "agent/vault_keys.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "wf/vault/vault.hpp"

namespace wf::app::agent {

namespace {

// Either clock passing the idle limit ends an allowance, as for the control socket.
bool idle(AccessTime last_used, AccessTime now) {
  const bool wall_idle =
      now.wall_ms < last_used.wall_ms ||
      static_cast<std::uint64_t>(now.wall_ms - last_used.wall_ms) >= kAllowanceIdleMs;
  return wall_idle || now.mono_ms - last_used.mono_ms >= kAllowanceIdleMs;
}

}  // namespace

std::vector<std::string> offered_keys(const Settings& s, const std::string& vault_id) {
  auto it = s.ssh_agent_keys.find(vault_id);
  return it == s.ssh_agent_keys.end() ? std::vector<std::string>{} : it->second;
}

std::shared_ptr<VaultKeys> VaultKeys::make(AppState& state, Approver approver) {
  auto keys = std::shared_ptr<VaultKeys>(new VaultKeys(state, std::move(approver)));
  // The parsed keys go at the lock itself, not at the agent's next request.
  state.on_lock([weak = std::weak_ptr<VaultKeys>(keys)] {
    if (auto me = weak.lock()) {
      std::lock_guard lk(me->mu_);
      me->cache_.clear();
      me->failed_.clear();
      me->allowed_.clear();
    }
  });
  return keys;
}

void VaultKeys::reset_if_locked_since() {
  if (state_.lock_count() == lock_seen_) return;
  cache_.clear();
  failed_.clear();
  allowed_.clear();
  lock_seen_ = state_.lock_count();
}

std::vector<VaultKeys::Loaded> VaultKeys::load() {
  return load_pass(true);
}

std::vector<VaultKeys::Loaded> VaultKeys::load_pass(bool first) {
  // What reading one key needs, copied out of its record in wiped buffers.
  struct ToRead {
    std::string item_id;
    std::string name;
    std::int64_t updated_at = 0;
    crypto::SecretString pem;
    crypto::SecretString passphrase;
  };
  // A key another request is reading: waited for, not read twice.
  struct Awaited {
    std::string item_id;
    std::string name;
    std::int64_t updated_at = 0;
  };
  // Ends this request's reads and wakes those waiting for them, even when a
  // read throws: a key left in reading_ would keep every later request waiting.
  struct ReadingGuard {
    VaultKeys& keys;
    std::vector<std::string> ids;
    // Under mu_.
    void release() noexcept {
      for (const auto& id : ids) keys.reading_.erase(id);
      if (!ids.empty()) keys.reading_done_.notify_all();
      ids.clear();
    }
    ~ReadingGuard() {
      if (ids.empty()) return;
      std::lock_guard lk(keys.mu_);
      release();
    }
  } guard{*this, {}};
  // In the offered order.
  std::vector<std::variant<Loaded, ToRead, Awaited>> slots;
  std::set<std::string> offered_ids;
  std::uint64_t seen = 0;
  {
    auto slot = state_.session.lock();
    std::lock_guard lk(mu_);
    const bool unlocked = !slot.poisoned() && slot->has_value() && (*slot)->unlocked();
    reset_if_locked_since();
    if (!unlocked) return {};
    seen = lock_seen_;
    const vault::Vault& v = **slot;
    const auto offered = offered_keys(state_.settings().snapshot(), v.header.vault_id);
    for (const auto& id_text : offered) {
      const auto entry =
          std::find_if(v.session->index.entries.begin(), v.session->index.entries.end(),
                       [&](const vault::IndexEntry& e) {
                         return e.id.hex() == id_text && e.item_type == "ssh_key";
                       });
      if (entry == v.session->index.entries.end()) continue;
      offered_ids.insert(id_text);
      const auto cached = std::find_if(cache_.begin(), cache_.end(), [&](const Loaded& l) {
        return l.item_id == id_text && l.updated_at == entry->updated_at;
      });
      if (cached != cache_.end()) {
        Loaded l = *cached;
        l.name = entry->name;
        slots.emplace_back(std::move(l));
        continue;
      }
      // A key that did not read is left out until its item changes; the item
      // pane says why.
      const auto failed = failed_.find(id_text);
      if (failed != failed_.end() && failed->second == entry->updated_at) continue;
      if (reading_.contains(id_text)) {
        slots.emplace_back(Awaited{id_text, entry->name, entry->updated_at});
        continue;
      }
      auto record = vault::read_record(v, entry->id);
      if (!record) continue;
      vault::Field* pem = record->field("private_key");
      vault::Field* pass = record->field("passphrase");
      ToRead r{id_text, entry->name, entry->updated_at, {}, {}};
      if (pem != nullptr) r.pem = std::move(pem->value);
      if (pass != nullptr) r.passphrase = std::move(pass->value);
      guard.ids.push_back(id_text);
      reading_.insert(id_text);
      slots.emplace_back(std::move(r));
    }
  }

  // Outside the session lock: a passphrase's derivation may take seconds.
  std::vector<Loaded> read;
  std::vector<std::pair<std::string, std::int64_t>> failures;
  for (auto& s : slots) {
    auto* r = std::get_if<ToRead>(&s);
    if (r == nullptr) continue;
    auto key = crypto::ssh::PrivateKey::parse(r->pem.view(), r->passphrase.bytes());
    r->pem.clear();
    r->passphrase.clear();
    if (!key) {
      failures.emplace_back(r->item_id, r->updated_at);
      continue;
    }
    read.push_back(Loaded{r->item_id, r->name, r->updated_at,
                          std::make_shared<const crypto::ssh::PrivateKey>(std::move(*key))});
  }

  std::unique_lock lk(mu_);
  guard.release();
  // Keys read for an unlock that has ended are dropped, not kept past the lock.
  if (state_.lock_count() != seen || lock_seen_ != seen) return {};
  for (auto& [id, updated_at] : failures) failed_[id] = updated_at;
  std::erase_if(cache_, [&](const Loaded& l) {
    return !offered_ids.contains(l.item_id) ||
           std::any_of(read.begin(), read.end(),
                       [&](const Loaded& n) { return n.item_id == l.item_id; });
  });
  for (const Loaded& l : read) {
    failed_.erase(l.item_id);
    cache_.push_back(l);
  }
  const bool waits = std::any_of(slots.begin(), slots.end(),
                                 [](const auto& s) { return std::holds_alternative<Awaited>(s); });
  if (waits) {
    reading_done_.wait(lk, [&] {
      return std::none_of(slots.begin(), slots.end(), [&](const auto& s) {
        const auto* a = std::get_if<Awaited>(&s);
        return a != nullptr && reading_.contains(a->item_id);
      });
    });
    if (state_.lock_count() != seen || lock_seen_ != seen) return {};
    // A reader working for an unlock now over cached nothing: read it here.
    const bool missed = std::any_of(slots.begin(), slots.end(), [&](const auto& s) {
      const auto* a = std::get_if<Awaited>(&s);
      if (a == nullptr) return false;
      const auto failed = failed_.find(a->item_id);
      if (failed != failed_.end() && failed->second == a->updated_at) return false;
      return std::none_of(cache_.begin(), cache_.end(), [&](const Loaded& l) {
        return l.item_id == a->item_id && l.updated_at == a->updated_at;
      });
    });
    if (missed && first) {
      lk.unlock();
      return load_pass(false);
    }
  }
  std::vector<Loaded> out;
  for (auto& s : slots) {
    if (auto* l = std::get_if<Loaded>(&s)) {
      out.push_back(std::move(*l));
      continue;
    }
    const std::string& id =
        std::visit([](const auto& x) -> const std::string& { return x.item_id; }, s);
    const std::int64_t at = std::visit([](const auto& x) { return x.updated_at; }, s);
    const auto it = std::find_if(cache_.begin(), cache_.end(), [&](const Loaded& l) {
      return l.item_id == id && l.updated_at == at;
    });
    if (it == cache_.end()) continue;
    Loaded l = *it;
    if (const auto* a = std::get_if<Awaited>(&s)) l.name = a->name;
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<Identity> VaultKeys::identities() {
  std::vector<Identity> out;
  for (const auto& l : load()) out.push_back({l.key->public_blob(), l.name});
  return out;
}

void VaultKeys::sign(SignRequest request, const Requester& who,
                     std::function<void(std::optional<std::vector<std::uint8_t>>)> done) {
  const auto keys = load();
  const auto it = std::find_if(keys.begin(), keys.end(), [&](const Loaded& l) {
    return l.key->public_blob() == request.key_blob;
  });
  if (it == keys.end()) return done(std::nullopt);
  std::uint64_t seen;
  bool allowed;
  {
    std::lock_guard lk(mu_);
    seen = lock_seen_;
    const AccessTime now = access_time(state_.clock());
    std::erase_if(allowed_, [&](const Allowed& a) { return idle(a.last_used, now); });
    const auto granted = std::find_if(allowed_.begin(), allowed_.end(), [&](const Allowed& a) {
      return a.item_id == it->item_id && same_requester(a.who, who);
    });
    allowed = granted != allowed_.end();
    if (allowed) granted->last_used = now;
  }
  auto finish = [self = weak_from_this(), key = it->key, item = it->item_id, who, seen,
                 request = std::move(request), done = std::move(done)](Approval answer) mutable {
    auto me = self.lock();
    if (!me || answer == Approval::deny) return done(std::nullopt);
    {
      std::lock_guard lk(me->mu_);
      // A lock while the question was open ends it unsigned.
      if (me->state_.lock_count() != seen || me->lock_seen_ != seen) return done(std::nullopt);
      // The allowance names what the dialog named: this key, for this program
      // in this terminal session, or this process when it has no terminal.
      // Approved again, it is the same allowance, used now.
      if (answer == Approval::until_lock) {
        const AccessTime now = access_time(me->state_.clock());
        const auto same = std::find_if(
            me->allowed_.begin(), me->allowed_.end(),
            [&](const Allowed& a) { return a.item_id == item && same_requester(a.who, who); });
        if (same != me->allowed_.end()) {
          same->last_used = now;
        } else {
          me->allowed_.push_back(Allowed{item, who, now});
        }
      }
    }
    auto sig = key->sign(request.data, request.flags);
    if (!sig) return done(std::nullopt);
    done(std::move(*sig));
  };
  if (allowed) return finish(Approval::once);
  approver_(ApprovalAsk{it->name, who}, std::move(finish));
}

}  // namespace wf::app::agent

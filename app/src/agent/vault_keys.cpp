#include "agent/vault_keys.hpp"

#include <algorithm>

#include "wf/vault/vault.hpp"

namespace wf::app::agent {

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
      me->allowed_.clear();
    }
  });
  return keys;
}

std::vector<VaultKeys::Loaded> VaultKeys::load() {
  auto slot = state_.session.lock();
  std::lock_guard lk(mu_);
  const bool unlocked = !slot.poisoned() && slot->has_value() && (*slot)->unlocked();
  if (!unlocked || state_.lock_count() != lock_seen_) {
    cache_.clear();
    allowed_.clear();
    lock_seen_ = state_.lock_count();
  }
  if (!unlocked) return {};
  const vault::Vault& v = **slot;
  const auto offered = offered_keys(state_.settings().snapshot(), v.header.vault_id);
  std::vector<Loaded> next;
  for (const auto& id_text : offered) {
    const auto entry =
        std::find_if(v.session->index.entries.begin(), v.session->index.entries.end(),
                     [&](const vault::IndexEntry& e) {
                       return e.id.hex() == id_text && e.item_type == "ssh_key";
                     });
    if (entry == v.session->index.entries.end()) continue;
    const auto cached = std::find_if(cache_.begin(), cache_.end(), [&](const Loaded& l) {
      return l.item_id == id_text && l.updated_at == entry->updated_at;
    });
    if (cached != cache_.end()) {
      cached->name = entry->name;
      next.push_back(*cached);
      continue;
    }
    auto record = vault::read_record(v, entry->id);
    if (!record) continue;
    const vault::Field* pem = record->field("private_key");
    const vault::Field* pass = record->field("passphrase");
    if (pem == nullptr) continue;
    auto key = crypto::ssh::PrivateKey::parse(
        pem->value.view(), pass ? pass->value.bytes() : std::span<const std::uint8_t>{});
    // A key that does not read is left out; the item pane says why.
    if (!key) continue;
    next.push_back(Loaded{id_text, entry->name, entry->updated_at,
                          std::make_shared<const crypto::ssh::PrivateKey>(std::move(*key))});
  }
  cache_ = next;
  return next;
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
    allowed = allowed_.contains(it->item_id);
  }
  auto finish = [self = weak_from_this(), key = it->key, item = it->item_id, seen,
                 request = std::move(request), done = std::move(done)](Approval answer) mutable {
    auto me = self.lock();
    if (!me || answer == Approval::deny) return done(std::nullopt);
    {
      std::lock_guard lk(me->mu_);
      // A lock while the question was open ends it unsigned.
      if (me->state_.lock_count() != seen || me->lock_seen_ != seen) return done(std::nullopt);
      if (answer == Approval::until_lock) me->allowed_.insert(item);
    }
    auto sig = key->sign(request.data, request.flags);
    if (!sig) return done(std::nullopt);
    done(std::move(*sig));
  };
  if (allowed) return finish(Approval::once);
  approver_(ApprovalAsk{it->name, who}, std::move(finish));
}

}  // namespace wf::app::agent

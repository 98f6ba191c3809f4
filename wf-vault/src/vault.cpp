// Vault lifecycle: open, unlock (with the lock-out), create and password change.
#include "wf/vault/vault.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include "wf/crypto/kdf.hpp"
#include "wf/crypto/rng.hpp"
#include "wf/vault/layout.hpp"

namespace wf::vault {

namespace {

using K = VaultError::Kind;

constexpr std::uint32_t kNewLanes = crypto::kNewLanes;

// Decodes hex of exactly n bytes; anything else is corrupted.
template <std::size_t N>
std::expected<std::array<std::uint8_t, N>, VaultError> decode_exact(std::string_view hex) {
  // from_hex can refuse the text or return another length, so both are checked before the copy
  // into the fixed array; 16 wanted bytes need exactly 32 hex digits.
  auto bytes = from_hex(hex);
  if (!bytes || bytes->size() != N) return std::unexpected(VaultError(K::corrupted));
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// A field that does not decode gives corrupted, so a damaged wrap is told apart from a wrong
// password before any key is tried on it.
std::expected<crypto::WrappedKey, VaultError> decode_wrapped(const WrappedKeyHex& w) {
  auto nonce = decode_exact<crypto::kNonceBytes>(w.nonce);
  if (!nonce) return std::unexpected(nonce.error());
  auto ct = decode_exact<48>(w.ciphertext);
  if (!ct) return std::unexpected(ct.error());
  return crypto::WrappedKey{*nonce, *ct};
}

WrappedKeyHex encode_wrapped(const crypto::WrappedKey& w) {
  return WrappedKeyHex{to_hex(w.nonce), to_hex(w.ciphertext)};
}

// Wraps the master vault key under a key derived from the password with the
// header's kdf section; the header must already carry its final kdf and id.
std::expected<void, VaultError> wrap_into(VaultHeader& h, const crypto::Key& mvk,
                                          std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t> salt) {
  // The associated data is taken before the new wrap is stored, and in create_vault before
  // kdf_check is set. Unlocking computes it again from the finished header and must get the same
  // bytes, so it cannot depend on those fields.
  auto ad = header_associated_data(h);
  if (!ad) return std::unexpected(ad.error());
  const crypto::KdfParams params{h.kdf.m_cost_kib, h.kdf.t_cost, h.kdf.p_cost,
                                 std::vector<std::uint8_t>(salt.begin(), salt.end())};
  // The salt bytes used here must be the ones new_kdf wrote as hex into h.kdf.salt, because
  // unwrap_attempt reads them back from there. With any other salt the password would no longer
  // open the wrap.
  auto kek = crypto::derive_kek(password, params);
  if (!kek) return std::unexpected(VaultError::from(kek.error()));
  auto wrapped = crypto::wrap_key(*kek, mvk, *ad);
  if (!wrapped) return std::unexpected(VaultError::from(wrapped.error()));
  h.wrapped_mvk = encode_wrapped(*wrapped);
  return {};
}

// Costs and salt are stored in the header because unlocking has to repeat the same derivation. The
// lanes are not the caller's choice: new headers get kNewLanes, while unwrap_attempt uses whatever
// p_cost the header names.
KdfHeader new_kdf(NewKeyCosts costs, std::span<const std::uint8_t> salt) {
  KdfHeader k;
  k.algorithm = kKdfAlgorithm;
  k.version = kArgon2Version;
  k.m_cost_kib = costs.m_cost_kib;
  k.t_cost = costs.t_cost;
  k.p_cost = kNewLanes;
  k.salt = to_hex(salt);
  return k;
}

// On overflow the result is held at the largest value, so a very late now gives a deadline far
// ahead and not one wrapped into the past. Callers add a positive wait, so the overflow can only
// be upward.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return std::numeric_limits<std::int64_t>::max();
  return r;
}

bool password_acceptable(std::span<const std::uint8_t> p) {
  return crypto::master_password_acceptable(
      std::string_view(reinterpret_cast<const char*>(p.data()), p.size()));
}

}  // namespace

// Reads the header and nothing else: the session is left unset until finish_unlock fills it.
std::expected<Vault, VaultError> open_vault(const std::filesystem::path& dir) {
  const auto file = layout::header_path(dir);
  if (!header_exists(dir)) {
    // Something other than a file under the header's name is a vault that cannot
    // be read, not a missing one: answering no_vault would invite a new vault over it.
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as something present, while
    // header_exists follows it and finds no file.
    const auto type = std::filesystem::symlink_status(file, ec).type();
    if (type == std::filesystem::file_type::not_found)
      return std::unexpected(VaultError(K::no_vault));
    // When the query itself worked, is_a_directory stands for whatever non-file holds the name.
    return std::unexpected(
        VaultError::storage(ec ? ec : std::make_error_code(std::errc::is_a_directory)));
  }
  auto header = read_header(file);
  if (!header) {
    const VaultError& e = header.error();
    if (e == K::storage && e.io_error() == std::errc::no_such_file_or_directory) {
      // The header was there for header_exists but gone by the time of the read. That is reported
      // as not_found and so stays distinct from no_vault above.
      return std::unexpected(VaultError(K::not_found));
    }
    return std::unexpected(e);
  }
  Vault v;
  v.dir = dir;
  v.header = std::move(*header);
  return v;
}

// The key set depends only on the master key and the vault id. A password change keeps both, so an
// index sealed under these keys stays readable without being written again.
std::expected<crypto::KeySet, VaultError> header_key_set(const VaultHeader& h,
                                                         const crypto::Key& mvk) {
  auto vault_id = decode_exact<16>(h.vault_id);
  if (!vault_id) return std::unexpected(vault_id.error());
  auto keys = crypto::derive_key_set(mvk, *vault_id);
  if (!keys) return std::unexpected(VaultError::from(keys.error()));
  return std::move(*keys);
}

// Works from a header alone and changes no Vault, so the slow derivation can run apart from the
// vault's state; finish_unlock then applies the outcome. wrong_password means the wrap did not
// open, corrupted that the header does not hold together.
std::expected<crypto::Key, VaultError> unwrap_attempt(const VaultHeader& h,
                                                      std::span<const std::uint8_t> password) {
  // Everything cheap to check comes before derive_kek, whose memory and time costs are taken from
  // the header. A field that does not decode is therefore reported without paying for the
  // derivation.
  if (auto ok = check_header(h); !ok) return std::unexpected(ok.error());
  auto ad = header_associated_data(h);
  if (!ad) return std::unexpected(ad.error());
  auto salt = from_hex(h.kdf.salt);
  if (!salt) return std::unexpected(VaultError(K::corrupted));
  auto wrapped = decode_wrapped(h.wrapped_mvk);
  if (!wrapped) return std::unexpected(wrapped.error());
  auto vault_id = decode_exact<16>(h.vault_id);
  if (!vault_id) return std::unexpected(vault_id.error());
  auto check = decode_exact<32>(h.kdf_check);
  if (!check) return std::unexpected(check.error());

  const crypto::KdfParams params{h.kdf.m_cost_kib, h.kdf.t_cost, h.kdf.p_cost, std::move(*salt)};
  auto kek = crypto::derive_kek(password, params);
  if (!kek) return std::unexpected(VaultError::from(kek.error()));
  auto mvk = crypto::unwrap_key(*kek, *wrapped, *ad);
  // A failed unwrap cannot tell a wrong password from altered ciphertext or associated data, so
  // all of these come out as wrong_password.
  if (!mvk) return std::unexpected(VaultError(K::wrong_password));
  // The wrap has opened, so the password was right; a check value that does not match means the
  // parts of the header do not belong together.
  if (!crypto::verify_check_value(*mvk, *vault_id, std::span<const std::uint8_t, 32>(*check))) {
    return std::unexpected(VaultError(K::corrupted));
  }
  return std::move(*mvk);
}

// The first five failures cost nothing. The sixth gives 5 << 1 = 10 seconds, the next ones 20, 40,
// 80 and 160, and from the eleventh on 5 << 6 = 320 is cut to 300. Capping the doublings at 6 also
// keeps the shift in range for any count.
std::uint64_t lockout_wait_secs(std::uint32_t failures) noexcept {
  if (failures < 6) return 0;
  const std::uint32_t doublings = std::min<std::uint32_t>(failures - 5, 6);
  return std::min<std::uint64_t>(5ULL << doublings, 300);
}

std::uint64_t lockout_remaining_ms(Vault& v, std::int64_t now) noexcept {
  if (v.lockout_deadline <= now) return 0;
  constexpr std::int64_t kMaxMs = static_cast<std::int64_t>(kMaxLockoutSecs) * 1000;
  // After the clock is set back, the old deadline could lie days away. It is pulled in to now plus
  // the longest lock-out, and the vault keeps the new value, so that the wait runs down from there
  // and does not restart at each call.
  if (v.lockout_deadline - now > kMaxMs) v.lockout_deadline = saturating_add(now, kMaxMs);
  return static_cast<std::uint64_t>(v.lockout_deadline - now);
}

bool header_exists(const std::filesystem::path& dir) {
  std::error_code ec;
  // An error while asking counts as no header; open_vault then looks again to tell a missing one
  // from an unreadable one.
  return std::filesystem::is_regular_file(layout::header_path(dir), ec) && !ec;
}

std::vector<std::string> leftover_vault_files(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  // Something that is no header (a folder, a dangling link) where the header
  // goes: creating would write the other files and then fail on it.
  if (fs::symlink_status(layout::header_path(dir), ec).type() != fs::file_type::not_found &&
      !header_exists(dir)) {
    found.emplace_back(layout::kHeaderFile);
  }
  // Anything under the index's name counts, whatever its type.
  if (fs::symlink_status(layout::index_path(dir), ec).type() != fs::file_type::not_found) {
    found.emplace_back(layout::kIndexFile);
  }
  for (std::string_view sub : layout::kObjectDirs) {
    // Empty folders are what an interrupted creation leaves; they hold nothing.
    std::error_code dir_ec;
    fs::directory_iterator it(dir / sub, dir_ec);
    if (dir_ec) {
      // A missing folder holds nothing. One that cannot be listed, or a plain file under its name,
      // might be an earlier vault's, so it is counted as found.
      if (dir_ec != std::errc::no_such_file_or_directory) found.emplace_back(sub);
      continue;
    }
    // A single entry is enough to count the folder; its name and type are not looked at.
    if (it != fs::directory_iterator()) found.emplace_back(sub);
  }
  return found;
}

// The one place where an unwrap outcome changes the vault: a failure moves the lock-out on, a
// success opens the index and starts a session. It does not look at a running lock-out itself, so
// callers ask lockout_remaining_ms first.
std::expected<void, VaultError> finish_unlock(Vault& v,
                                              std::expected<crypto::Key, VaultError> outcome,
                                              std::int64_t now) {
  if (!outcome) {
    // The count stops at its maximum, since wrapping round to 0 would lift the lock-out.
    if (v.failed_attempts != std::numeric_limits<std::uint32_t>::max()) ++v.failed_attempts;
    if (const auto wait = lockout_wait_secs(v.failed_attempts); wait > 0) {
      v.lockout_deadline = saturating_add(now, static_cast<std::int64_t>(wait) * 1000);
    }
    return std::unexpected(outcome.error());
  }
  crypto::Key mvk = std::move(*outcome);  // moving wipes the source
  auto keys = header_key_set(v.header, mvk);
  // Cleared before the result is looked at, so the master key is gone on both paths. The session
  // holds just the index and the derived keys.
  mvk.clear();
  if (!keys) return std::unexpected(keys.error());
  auto index = load_index(v.dir, keys->index());
  if (!index) {
    // A header without its index is a damaged vault, not a missing item.
    if (index.error() == K::not_found) return std::unexpected(VaultError(K::corrupted));
    return std::unexpected(index.error());
  }

  // The index has opened by now, so only here is an earlier session dropped and the lock-out
  // forgotten. A key that unwraps but finds a damaged index leaves both as they were.
  v.session.reset();
  v.session.emplace(Session{std::move(*index), std::move(*keys), now, now});
  v.failed_attempts = 0;
  v.lockout_deadline = 0;
  return {};
}

std::expected<Vault, VaultError> create_vault(const std::filesystem::path& dir,
                                              std::span<const std::uint8_t> password,
                                              NewKeyCosts costs, std::int64_t now) {
  // Remains of an earlier vault are refused like a whole one: a new vault has a new master key, so
  // objects left from the old one could not be read with it.
  if (header_exists(dir) || !leftover_vault_files(dir).empty()) {
    return std::unexpected(VaultError(K::vault_exists));
  }
  if (auto ok = ensure_layout(dir); !ok) return std::unexpected(ok.error());
  if (!password_acceptable(password)) return std::unexpected(VaultError(K::weak_master_password));

  std::array<std::uint8_t, 16> vault_id{};
  std::array<std::uint8_t, kKdfSaltBytes> salt{};
  if (!crypto::random_bytes(vault_id) || !crypto::random_bytes(salt)) {
    return std::unexpected(VaultError(K::crypto));
  }
  auto mvk = crypto::random_key();
  if (!mvk) return std::unexpected(VaultError::from(mvk.error()));

  VaultHeader h;
  h.format = kHeaderFormat;
  h.vault_id = to_hex(vault_id);
  h.created_at = now;
  h.cipher_suite = kCipherSuite;
  h.kdf = new_kdf(costs, salt);
  h.bio_wrapped_mvk.reset();
  // Format, id, creation time, suite and kdf are filled in before this call, because the
  // associated data is computed from the header inside it. Changing a field it covers afterwards
  // would leave a wrap that cannot be opened.
  if (auto ok = wrap_into(h, *mvk, password, salt); !ok) return std::unexpected(ok.error());
  {
    // The check value lets a later unlock confirm that the unwrapped key belongs to this vault id.
    // Its own block ends the life of this Key at once.
    const crypto::Key check = crypto::check_value(*mvk, vault_id);
    h.kdf_check = to_hex(check.span());
  }

  // The index is sealed with a derived key, so the key set has to exist before the first file is
  // written; the master key is not needed after it.
  auto keys = crypto::derive_key_set(*mvk, vault_id);
  mvk->clear();
  if (!keys) return std::unexpected(VaultError::from(keys.error()));

  VaultIndex index;
  index.version = 1;
  index.updated_at = now;
  // The index goes first: only a complete pair of files ever looks like a vault.
  // The index alone would refuse every later creation as an earlier vault's,
  // so a failure takes it away again. (A header that did land, only its folder
  // not synced, makes a whole vault: that stays.)
  auto undo = [&](const VaultError& e) -> std::expected<Vault, VaultError> {
    if (!header_exists(dir)) {
      std::error_code ec;
      std::filesystem::remove(layout::index_path(dir), ec);
    }
    return std::unexpected(e);
  };
  if (auto ok = save_index(dir, keys->index(), index); !ok) return undo(ok.error());
  if (auto ok = write_header(dir, h); !ok) return undo(ok.error());

  Vault v;
  v.dir = dir;
  v.header = std::move(h);
  // The new vault is handed back already unlocked, which spares the caller a second derivation.
  v.session.emplace(Session{std::move(index), std::move(*keys), now, now});
  return v;
}

// Builds the new header without writing it. Master key, vault id and kdf_check stay as in h, and
// only the kdf section and the wraps change, so no stored data has to be encrypted again.
std::expected<VaultHeader, VaultError> password_changed_header(
    const VaultHeader& h, std::span<const std::uint8_t> old_password,
    std::span<const std::uint8_t> new_password, NewKeyCosts costs, const StopCheck& stop) {
  // The old password is proved first, so a wrong one is reported even if the new one is too weak
  // as well.
  auto mvk = unwrap_attempt(h, old_password);
  if (!mvk) return std::unexpected(mvk.error());
  if (!password_acceptable(new_password)) {
    return std::unexpected(VaultError(K::weak_master_password));
  }
  // Between the two derivations: a lock that came during the first one spares the second.
  if (should_stop(stop)) return std::unexpected(VaultError(K::locked));
  std::array<std::uint8_t, kKdfSaltBytes> salt{};
  if (!crypto::random_bytes(salt)) return std::unexpected(VaultError(K::crypto));

  VaultHeader next = h;
  next.kdf = new_kdf(costs, salt);
  // The biometric wrap was sealed for the header with its old kdf section, so it is not carried
  // over; biometric unlock has to be enrolled again.
  next.bio_wrapped_mvk.reset();
  if (auto ok = wrap_into(next, *mvk, new_password, salt); !ok) return std::unexpected(ok.error());
  return next;
}

std::expected<void, VaultError> replace_header(Vault& v, VaultHeader next) {
  // Disk first, memory second: if the write fails, the vault keeps the header it had.
  if (auto ok = write_header(v.dir, next); !ok) return std::unexpected(ok.error());
  v.header = std::move(next);
  return {};
}

bool same_header(const VaultHeader& a, const VaultHeader& b) {
  return serialize_header(a) == serialize_header(b);
}

std::expected<void, VaultError> change_password(Vault& v,
                                                std::span<const std::uint8_t> old_password,
                                                std::span<const std::uint8_t> new_password,
                                                NewKeyCosts costs) {
  auto next = password_changed_header(v.header, old_password, new_password, costs);
  if (!next) return std::unexpected(next.error());
  // An open session stays valid, because its keys come from the master key, which has not changed.
  return replace_header(v, std::move(*next));
}

// Makes a header that opens with the passphrase in place of the master password but wraps the same
// master key, and returns the key set along with it. Neither the vault nor its file is touched.
std::expected<ResealedHeader, VaultError> reseal_header(
    const VaultHeader& h, std::span<const std::uint8_t> master_password,
    std::span<const std::uint8_t> passphrase, NewKeyCosts costs) {
  auto mvk = unwrap_attempt(h, master_password);
  if (!mvk) return std::unexpected(mvk.error());
  if (passphrase.size() < kMinBackupPassphraseBytes) {
    return std::unexpected(VaultError(K::weak_master_password));
  }
  // Costs that cannot be used are refused before a salt is drawn and the second derivation starts.
  if (!crypto::validate_kdf_params(costs.m_cost_kib, costs.t_cost, kNewLanes, kKdfSaltBytes)) {
    return std::unexpected(VaultError(K::crypto));
  }
  std::array<std::uint8_t, kKdfSaltBytes> salt{};
  if (!crypto::random_bytes(salt)) return std::unexpected(VaultError(K::crypto));

  VaultHeader next = h;
  next.kdf = new_kdf(costs, salt);
  next.bio_wrapped_mvk.reset();
  if (auto ok = wrap_into(next, *mvk, passphrase, salt); !ok) return std::unexpected(ok.error());
  // h and next share the vault id, so this key set fits both headers.
  auto keys = header_key_set(h, *mvk);
  mvk->clear();
  if (!keys) return std::unexpected(keys.error());
  return ResealedHeader{std::move(next), std::move(*keys)};
}

namespace {

// The biometric key-encryption key: the biometric key bound to this vault.
std::expected<crypto::Key, VaultError> bio_kek(const VaultHeader& h, const crypto::Key& bio_key) {
  auto vault_id = decode_exact<16>(h.vault_id);
  if (!vault_id) return std::unexpected(vault_id.error());
  // With the vault id mixed in, the same biometric key gives a different wrapping key for each
  // vault.
  return crypto::derive_subkey(bio_key.span(), *vault_id, crypto::kLabelBioWrap);
}

}  // namespace

std::expected<VaultHeader, VaultError> biometric_enrolled_header(
    const VaultHeader& h, std::span<const std::uint8_t> password, const crypto::Key& bio_key) {
  // A session keeps derived keys but not the master key, so enrolling needs the password to reach
  // it.
  auto mvk = unwrap_attempt(h, password);
  if (!mvk) return std::unexpected(mvk.error());
  return biometric_rewrapped_header(h, *mvk, bio_key);
}

std::expected<VaultHeader, VaultError> biometric_rewrapped_header(const VaultHeader& h,
                                                                  const crypto::Key& mvk,
                                                                  const crypto::Key& bio_key) {
  auto ad = header_associated_data(h);
  if (!ad) return std::unexpected(ad.error());
  auto kek = bio_kek(h, bio_key);
  if (!kek) return std::unexpected(kek.error());
  auto wrapped = crypto::wrap_key(*kek, mvk, *ad);
  if (!wrapped) return std::unexpected(VaultError::from(wrapped.error()));
  // The password wrap is copied unchanged, so the password and the biometric key both lead to the
  // same master key.
  VaultHeader next = h;
  next.bio_wrapped_mvk = encode_wrapped(*wrapped);
  return next;
}

std::expected<void, VaultError> enroll_biometric(Vault& v, std::span<const std::uint8_t> password,
                                                 const crypto::Key& bio_key) {
  auto next = biometric_enrolled_header(v.header, password, bio_key);
  if (!next) return std::unexpected(next.error());
  return replace_header(v, std::move(*next));
}

// Needs no password: it drops one wrap and leaves the password's in place.
std::expected<void, VaultError> remove_biometric(Vault& v) {
  VaultHeader next = v.header;
  next.bio_wrapped_mvk.reset();
  return replace_header(v, std::move(next));
}

std::expected<crypto::Key, VaultError> unwrap_biometric(const VaultHeader& h,
                                                        const crypto::Key& bio_key) {
  if (auto ok = check_header(h); !ok) return std::unexpected(ok.error());
  // A vault without enrolment answers like a key that does not fit.
  if (!h.bio_wrapped_mvk) return std::unexpected(VaultError(K::wrong_password));
  auto ad = header_associated_data(h);
  if (!ad) return std::unexpected(ad.error());
  auto wrapped = decode_wrapped(*h.bio_wrapped_mvk);
  if (!wrapped) return std::unexpected(wrapped.error());
  auto vault_id = decode_exact<16>(h.vault_id);
  if (!vault_id) return std::unexpected(vault_id.error());
  auto check = decode_exact<32>(h.kdf_check);
  if (!check) return std::unexpected(check.error());
  auto kek = bio_kek(h, bio_key);
  if (!kek) return std::unexpected(kek.error());
  auto mvk = crypto::unwrap_key(*kek, *wrapped, *ad);
  if (!mvk) return std::unexpected(VaultError(K::wrong_password));
  // A wrap that opens but belongs to another key is still the wrong key here,
  // unlike a password unwrap, where it means a damaged header.
  if (!crypto::verify_check_value(*mvk, *vault_id, std::span<const std::uint8_t, 32>(*check))) {
    return std::unexpected(VaultError(K::wrong_password));
  }
  return std::move(*mvk);
}

}  // namespace wf::vault

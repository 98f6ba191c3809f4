/*
 * Derives a key from a password with Argon2id and picks a time cost for the machine it runs on.
 * derive_kek checks the parameters, then uses libsodium for one lane with a 16-byte salt and
 * libargon2 for everything else; both are asked for Argon2 version 1.3, so the choice affects
 * speed, not the key. probe times one real derivation, and calibrate_costs calls it, or a
 * substitute, with rising time costs until one is slow enough or the cap is reached.
 */
#include "wf/crypto/kdf.hpp"

#include <argon2.h>
#include <sodium.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "kdf_internal.hpp"

namespace wf::crypto {

namespace detail {

namespace {
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// Some libraries read an empty buffer's pointer anyway; never hand them null.
const std::uint8_t kEmpty = 0;
// The cast exists only to fit library signatures. An empty span becomes the address of kEmpty,
// which must be passed with length 0.
std::uint8_t* mut(std::span<const std::uint8_t> s) {
  return const_cast<std::uint8_t*>(s.empty() ? &kEmpty : s.data());
}
}  // namespace

bool argon2id_libargon2(std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
                        std::span<const std::uint8_t> salt, std::span<const std::uint8_t> secret,
                        std::span<const std::uint8_t> ad, std::uint32_t m_cost_kib,
                        std::uint32_t t_cost, std::uint32_t lanes) {
  // The context holds 32-bit lengths, so the casts below would cut a longer span: 2^32 + 8 bytes
  // would be taken as 8.
  if (out.size() > kU32Max || password.size() > kU32Max || salt.size() > kU32Max ||
      secret.size() > kU32Max || ad.size() > kU32Max) {
    return false;
  }
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 takes non-const pointers but only writes to them with the CLEAR flags,
  // which are not set.
  ctx.pwd = mut(password);
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = mut(salt);
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = secret.empty() ? nullptr : mut(secret);
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = ad.empty() ? nullptr : mut(ad);
  ctx.adlen = static_cast<std::uint32_t>(ad.size());
  ctx.t_cost = t_cost;
  ctx.m_cost = m_cost_kib;
  ctx.lanes = lanes;
  // The lane count changes the derived key, while threads only affect how fast it is computed.
  ctx.threads = lanes;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) {
    wipe(out.data(), out.size());
    return false;
  }
  return true;
}

bool argon2id_libsodium(std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
                        std::span<const std::uint8_t, 16> salt, std::uint32_t m_cost_kib,
                        std::uint32_t t_cost) {
  // sodium_init selects the vectorised Argon2 block function for this CPU.
  static const bool ready = sodium_init() >= 0;
  const char* pwd = reinterpret_cast<const char*>(password.empty() ? &kEmpty : password.data());
  // libsodium takes bytes where the parameter is in KiB: 65536 becomes 67108864. Widening to
  // size_t first matters because 4194304 KiB is already 2^32 bytes.
  if (!ready || crypto_pwhash_argon2id(out.data(), out.size(), pwd, password.size(), salt.data(),
                                       t_cost, std::size_t{m_cost_kib} * 1024,
                                       crypto_pwhash_argon2id_ALG_ARGON2ID13) != 0) {
    wipe(out.data(), out.size());
    return false;
  }
  return true;
}

}  // namespace detail

namespace {

// Used only to time derivations; 37 ASCII bytes.
constexpr std::string_view kProbePassword = "wrenfold calibration probe passphrase";
static_assert(kProbePassword.size() == 37);

constexpr std::uint32_t kTargetMs = 750;

// The monotonic clock does not jump when the wall clock is set. Whole milliseconds are kept: 2 s
// and 345678901 ns give 2345.
std::uint64_t monotonic_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace

std::expected<void, CryptoError> validate_kdf_params(std::uint32_t m_cost_kib, std::uint32_t t_cost,
                                                     std::uint32_t p_cost, std::size_t salt_len) {
  if (m_cost_kib < kMinMemoryKib || m_cost_kib > kMaxMemoryKib || t_cost < kMinTimeCost ||
      t_cost > kMaxTimeCost || p_cost < kMinLanes || p_cost > kMaxLanes ||
      salt_len < kMinSaltBytes) {
    return std::unexpected(CryptoError::invalid_kdf_params);
  }
  return {};
}

std::expected<Key, CryptoError> derive_kek(std::span<const std::uint8_t> password,
                                           const KdfParams& params) {
  if (auto v =
          validate_kdf_params(params.m_cost_kib, params.t_cost, params.p_cost, params.salt.size());
      !v) {
    return std::unexpected(v.error());
  }
  Key kek;
  // libsodium's single-lane Argon2id is the faster one; it only takes 16-byte salts.
  const bool ok =
      params.p_cost == 1 && params.salt.size() == 16
          ? detail::argon2id_libsodium(kek.span(), password,
                                       std::span<const std::uint8_t, 16>(params.salt.data(), 16),
                                       params.m_cost_kib, params.t_cost)
          : detail::argon2id_libargon2(kek.span(), password, params.salt, {}, {}, params.m_cost_kib,
                                       params.t_cost, params.p_cost);
  if (!ok) return std::unexpected(CryptoError::kdf_failure);
  return kek;
}

std::expected<std::uint64_t, CryptoError> probe(std::uint32_t m_cost_kib, std::uint32_t t_cost,
                                                std::uint32_t p_cost) {
  if (auto v = validate_kdf_params(m_cost_kib, t_cost, p_cost, 16); !v) {
    return std::unexpected(v.error());
  }
  // A 16-byte salt meets the condition for the libsodium path, so a single-lane probe times that
  // implementation.
  const KdfParams params{m_cost_kib, t_cost, p_cost, std::vector<std::uint8_t>(16, 0x5a)};
  const auto* pwd = reinterpret_cast<const std::uint8_t*>(kProbePassword.data());
  const std::uint64_t start = monotonic_ms();
  {
    auto kek = derive_kek({pwd, kProbePassword.size()}, params);
    if (!kek) return std::unexpected(kek.error());
  }  // the key wipes itself here, inside the timed span
  const std::uint64_t end = monotonic_ms();
  return end - start;
}

std::expected<std::uint32_t, CryptoError> calibrate_costs(const ProbeFn& probe_fn) {
  std::uint32_t t = kDefaultTimeCost;
  for (;;) {
    auto ms = probe_fn(kNewMemoryKib, t, kNewLanes);
    if (!ms) return std::unexpected(ms.error());
    // A cost is returned only after its own probe has succeeded. Past 11 it is accepted whatever
    // the time, so a fast machine stops at 12.
    if (t > 11 || *ms >= kTargetMs) return t;
    // The factor is the shortfall rounded up, at most 4. At t = 2 and 400 ms, 750 / 400 rounds up
    // to 2 and t becomes 4; at t = 3 and 200 ms the factor is 4, giving 12. A reading of 0 ms
    // counts as 1, which avoids dividing by zero.
    const double k = std::ceil(static_cast<double>(kTargetMs) /
                               static_cast<double>(std::max<std::uint64_t>(*ms, 1)));
    t *= k <= 2.0 ? 2u : (k <= 3.0 ? 3u : 4u);
    if (t > 11) t = 12;
  }
}

std::expected<std::uint32_t, CryptoError> calibrate_costs() {
  return calibrate_costs(probe);
}

// Counts bytes, not characters: six two-byte UTF-8 letters already reach 12.
bool master_password_acceptable(std::string_view password) {
  return password.size() >= 12;
}

}  // namespace wf::crypto

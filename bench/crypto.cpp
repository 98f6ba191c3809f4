// Cryptographic core against the reference libraries it must match or beat:
// Argon2id key derivation, XChaCha20-Poly1305 on file-sized chunks, SHA-256.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "wf/crypto/aead.hpp"
#include "wf/crypto/hash.hpp"
#include "wf/crypto/kdf.hpp"
#include "wf/crypto/rng.hpp"

namespace {

using namespace wf::crypto;

// 262,144 bytes, the input size of the AEAD and SHA-256 benchmarks on both sides.
constexpr std::size_t kChunk = 256 * 1024;
constexpr char kPassword[] = "correct horse battery staple";

// Random key, nonce, plaintext and 32 bytes of associated data, made once per run. Both sides get
// the same inputs, which the output comparison needs. Sealing repeatedly under one nonce is
// acceptable only because the data never changes and this is a benchmark.
struct Fixture {
  Key key;
  Nonce nonce{};
  std::vector<std::uint8_t> plain = std::vector<std::uint8_t>(kChunk);
  std::vector<std::uint8_t> ad = std::vector<std::uint8_t>(32);
  Fixture() {
    key = *random_key();
    nonce = *random_nonce();
    (void)random_bytes(plain);
    (void)random_bytes(ad);
  }
};

// Built on the first call, which is the one in outputs_identical, so the random data is made
// before any timing starts.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// Uses the same password, 16-byte salt of sevens, costs and single lane as the libargon2 benchmark
// below. The two must be changed together, or the times no longer compare.
void BM_DeriveKek_Ours(benchmark::State& state) {
  const KdfParams params{kNewMemoryKib, kDefaultTimeCost, 1, std::vector<std::uint8_t>(16, 7)};
  for (auto _ : state) {
    // sizeof counts the terminating zero, so one is taken off: 29 becomes the 28 characters of the
    // password.
    auto kek = derive_kek({reinterpret_cast<const std::uint8_t*>(kPassword), sizeof kPassword - 1},
                          params);
    if (!kek) state.SkipWithError("derive_kek failed");
    benchmark::DoNotOptimize(kek);
  }
}
// Three fixed iterations keep the run short, as each derivation is slow by design. Real time is
// used so that work on other threads would be counted too.
BENCHMARK(BM_DeriveKek_Ours)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DeriveKek_Libargon2(benchmark::State& state) {
  const std::vector<std::uint8_t> salt(16, 7);
  std::uint8_t out[32];
  for (auto _ : state) {
    // libargon2 takes the time cost before the memory cost, the reverse of the order in KdfParams
    // above.
    if (argon2id_hash_raw(kDefaultTimeCost, kNewMemoryKib, 1, kPassword, sizeof kPassword - 1,
                          salt.data(), salt.size(), out, sizeof out) != ARGON2_OK) {
      state.SkipWithError("argon2id_hash_raw failed");
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DeriveKek_Libargon2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One iteration seals and then opens the chunk, so the time covers both directions.
void BM_AeadSealOpen_Ours(benchmark::State& state) {
  const auto& f = fixture();
  // Ciphertext is as long as the plaintext, with the tag after it, hence kChunk + kTagBytes. It is
  // allocated outside the loop and reused.
  std::vector<std::uint8_t> sealed(kChunk + kTagBytes);
  for (auto _ : state) {
    (void)aead_seal_into(f.key, f.nonce, f.plain, f.ad, sealed);
    auto opened = aead_open(f.key, f.nonce, sealed, f.ad);
    if (!opened) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened->data());
  }
  // Counts the chunk once per iteration although it is processed twice, so the rate is that of a
  // whole round trip. The libsodium version counts the same way, which keeps the two comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_AeadSealOpen_Ours);

void BM_AeadSealOpen_Libsodium(benchmark::State& state) {
  const auto& f = fixture();
  std::vector<std::uint8_t> sealed(kChunk + kTagBytes), opened(kChunk);
  for (auto _ : state) {
    unsigned long long n = 0;
    // The null argument is the secret nonce, a parameter this construction does not use. n
    // receives the sealed length here and the plaintext length in the decrypt call.
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &n, f.plain.data(), f.plain.size(),
                                               f.ad.data(), f.ad.size(), nullptr, f.nonce.data(),
                                               f.key.data());
    // A non-zero return means that the tag did not verify.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(opened.data(), &n, nullptr, sealed.data(),
                                                   sealed.size(), f.ad.data(), f.ad.size(),
                                                   f.nonce.data(), f.key.data()) != 0) {
      state.SkipWithError("open failed");
    }
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_AeadSealOpen_Libsodium);

void BM_Sha256_OpenSsl(benchmark::State& state) {
  const auto& f = fixture();
  // The digest is handed to DoNotOptimize so that the compiler cannot drop the hashing as unused.
  for (auto _ : state) benchmark::DoNotOptimize(sha256(f.plain));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_Sha256_OpenSsl);

void BM_Sha256_Libsodium(benchmark::State& state) {
  const auto& f = fixture();
  std::uint8_t out[crypto_hash_sha256_BYTES];
  for (auto _ : state) {
    crypto_hash_sha256(out, f.plain.data(), f.plain.size());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_Sha256_Libsodium);

// The comparison only means something if both sides compute the same bytes.
bool outputs_identical() {
  const auto& f = fixture();
  // Both sides seal the same plaintext with the same key, nonce and associated data, so the
  // results must agree in every byte, tag included.
  auto ours = aead_seal(f.key, f.nonce, f.plain, f.ad);
  std::vector<std::uint8_t> ref(kChunk + kTagBytes);
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(ref.data(), &n, f.plain.data(), f.plain.size(),
                                             f.ad.data(), f.ad.size(), nullptr, f.nonce.data(),
                                             f.key.data());
  std::uint8_t sodium_digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(sodium_digest, f.plain.data(), f.plain.size());
  const auto digest = sha256(f.plain);
  // The result is tested before it is dereferenced, so a failed seal counts as a difference.
  return ours && *ours == ref &&
         std::equal(digest.begin(), digest.end(), std::begin(sodium_digest));
}

}  // namespace

int main(int argc, char** argv) {
  // libsodium must be initialised before its other functions are used. It returns 1 if that was
  // already done, so only a negative result is a failure.
  if (sodium_init() < 0) return 1;
  // Runs ahead of the benchmarks, so a mismatch ends the program with status 1 and no figures are
  // printed.
  if (!outputs_identical()) {
    std::fprintf(stderr, "output differs from libsodium\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is a mistyped option and stops
  // the run.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

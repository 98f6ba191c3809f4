// SSH private keys as the agent reads them from an item: OpenSSH's format and
// PEM. The first line of the input is the passphrase, the rest the key text;
// a key that reads must sign.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.hpp"
#include "wf/crypto/ssh_key.hpp"

using namespace wf;

// Enough for the kept encrypted seeds; more would only slow the run.
constexpr crypto::ssh::KdfLimits kLimits{
    .bcrypt_rounds = 16, .pbkdf_iterations = 2048, .scrypt_work = std::uint64_t{1} << 14};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t end = input.find('\n');
  if (end == std::string_view::npos) return 0;
  const std::string_view pass = input.substr(0, end);
  auto key = crypto::ssh::PrivateKey::parse(
      input.substr(end + 1), {reinterpret_cast<const std::uint8_t*>(pass.data()), pass.size()},
      kLimits);
  if (!key) return 0;
  const std::uint8_t msg[] = {1, 2, 3};
  if (!key->sign(msg, crypto::ssh::kSignRsaSha512)) std::abort();
  return 0;
}

// One-time-code setup text (an otpauth:// link or a bare Base32 secret): what
// parses must generate a code of its digits for any time, except with 10
// digits, whose modulus does not fit 32 bits: those parse and never generate.
#include <cstddef>
#include <cstdint>

#include "fuzz_util.hpp"
#include "wf/crypto/text.hpp"
#include "wf/crypto/totp.hpp"

using namespace wf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  (void)crypto::base32_decode(text);
  (void)crypto::percent_decode(text);
  auto setup = crypto::parse_totp_setup(text);
  if (!setup) return 0;
  for (std::uint64_t t : {std::uint64_t{0}, std::uint64_t{1700000000}, ~std::uint64_t{0}}) {
    auto code = crypto::generate_totp(*setup, t);
    WF_FUZZ_CHECK(code.has_value() == (setup->digits < 10));
    if (code) WF_FUZZ_CHECK(code->view().size() == setup->digits);
    const auto left = crypto::totp_seconds_remaining(*setup, t);
    WF_FUZZ_CHECK(left >= 1 && left <= setup->period);
  }
  return 0;
}

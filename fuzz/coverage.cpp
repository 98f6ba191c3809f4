// Turns GCC's -fsanitize-coverage=trace-pc calls into libFuzzer's inline 8-bit
// counters: each call site (its return address) is hashed to one counter, and
// a PC table of the same size is registered so libFuzzer reports cov: figures.
// Collisions only merge two edges' counts; the table is large enough that few do.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);

namespace {

constexpr unsigned kBits = 18;
constexpr std::size_t kSlots = std::size_t{1} << kBits;

alignas(64) std::uint8_t counters[kSlots];

struct PcEntry {
  std::uintptr_t pc;
  std::uintptr_t flags;  // 0: not a function entry
};
PcEntry pc_table[kSlots];

__attribute__((constructor)) void register_counters() {
  for (std::size_t i = 0; i < kSlots; ++i) pc_table[i].pc = i + 1;
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
  __sanitizer_cov_pcs_init(&pc_table[0].pc, &pc_table[0].pc + 2 * kSlots);
}

}  // namespace

extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uint64_t h = (pc ^ (pc >> kBits)) * 0x9E3779B97F4A7C15ull;
  ++counters[h >> (64 - kBits)];
}

// The coverage callbacks as no-ops for every program of a WF_FUZZ tree that is
// not a fuzz target (tests, the bridge). Weak: libFuzzer's definitions win in
// the fuzz targets.
#include <cstdint>

#define WF_WEAK extern "C" __attribute__((weak, no_sanitize("address", "undefined")))

WF_WEAK void __sanitizer_cov_trace_pc() {}
WF_WEAK void __sanitizer_cov_trace_cmp1(std::uint8_t, std::uint8_t) {}
WF_WEAK void __sanitizer_cov_trace_cmp2(std::uint16_t, std::uint16_t) {}
WF_WEAK void __sanitizer_cov_trace_cmp4(std::uint32_t, std::uint32_t) {}
WF_WEAK void __sanitizer_cov_trace_cmp8(std::uint64_t, std::uint64_t) {}
WF_WEAK void __sanitizer_cov_trace_const_cmp1(std::uint8_t, std::uint8_t) {}
WF_WEAK void __sanitizer_cov_trace_const_cmp2(std::uint16_t, std::uint16_t) {}
WF_WEAK void __sanitizer_cov_trace_const_cmp4(std::uint32_t, std::uint32_t) {}
WF_WEAK void __sanitizer_cov_trace_const_cmp8(std::uint64_t, std::uint64_t) {}
WF_WEAK void __sanitizer_cov_trace_cmpf(float, float) {}
WF_WEAK void __sanitizer_cov_trace_cmpd(double, double) {}
WF_WEAK void __sanitizer_cov_trace_switch(std::uint64_t, std::uint64_t*) {}

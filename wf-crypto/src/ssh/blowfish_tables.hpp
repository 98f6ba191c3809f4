/*
 * Declares the starting P-array and S-boxes that Blowfish's constructor copies.
 */
#pragma once

#include <cstdint>

namespace wf::crypto::ssh {

extern const std::uint32_t kBlowfishP[18];
extern const std::uint32_t kBlowfishS[4][256];

}  // namespace wf::crypto::ssh

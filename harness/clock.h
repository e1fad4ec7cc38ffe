// The core's clock, measured: a chain of dependent integer adds, each
// waiting on the one before, of two registers (so that no renamer can do it
// ahead: an add of an immediate may be). Such an add takes one cycle on every
// x86-64 and AArch64 core in use, so the chain's adds per second are the
// core's cycles per second while it ran, whatever the nominal clock; under
// an emulator or a binary translator they are not, and nothing tells.
#pragma once

#include <cstdint>

namespace firbench_bench {

// Where the chain is built: x86-64 and AArch64. Elsewhere the add's latency
// is not one cycle on every core (two on POWER9), and the harness measures
// no clock.
#if defined(__x86_64__) || defined(__aarch64__)
inline constexpr bool clockChainBuilt = true;
#else
inline constexpr bool clockChainBuilt = false;
#endif

// Dependent adds in each block of the chain.
inline constexpr std::int64_t clockBlockAdds = 256;

// Runs `blocks` blocks of the chain and returns the adds it counted: its own
// sum, which a chain that skipped adds would not reach; 0 where it is not
// built.
std::int64_t clockChain(std::int64_t blocks);

}  // namespace firbench_bench

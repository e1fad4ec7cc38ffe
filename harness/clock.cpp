/*
 * Repeats an assembly block of adds and returns their running sum, 512 for two blocks.
 */
#include "clock.h"

#include <cstdint>

namespace firbench_bench {

std::int64_t clockChain(std::int64_t blocks) {
    std::uint64_t sum = 0, one = 1;
    asm volatile("" : "+r"(one));  // a register the compiler cannot see is 1
    for (std::int64_t b = 0; b < blocks; ++b) {
#if defined(__x86_64__)
        asm volatile(".rept 256\n\tadd %1, %0\n\t.endr" : "+r"(sum) : "r"(one));
#elif defined(__aarch64__)
        asm volatile(".rept 256\n\tadd %0, %0, %1\n\t.endr" : "+r"(sum) : "r"(one));
#endif
    }
    // The assembly text spells the count as a literal, so changing clockBlockAdds alone stops the
    // build here.
    static_assert(clockBlockAdds == 256, "the chain's .rept count");
    return static_cast<std::int64_t>(sum);
}

}  // namespace firbench_bench

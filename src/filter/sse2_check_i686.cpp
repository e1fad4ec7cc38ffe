// 32-bit x86 builds compute doubles with SSE2, so the program must stop
// before any SSE2 instruction runs on a processor without it. This file is
// built for general-purpose registers only, and its check runs as the first
// of the program's own start-up code, before any constructor or main built
// with SSE2.
#include <cpuid.h>

#include <cstdio>
#include <cstdlib>

// Named by the linker's --undefined, so that every program linking the
// filter library includes it.
extern "C" __attribute__((constructor(101))) void firbench_require_sse2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0) return;
    std::fputs("firbench: this build computes with SSE2, which this processor does not support\n", stderr);
    // At once, as at any point before main: nothing has started that exit
    // would need to finish, and stderr is unbuffered.
    std::_Exit(3);
}

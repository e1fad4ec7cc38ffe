// Which architecture this is, and what the processor and the operating
// system together support.
#pragma once

// The one definition of the architecture for the C++ code, from the
// compiler's own macros. CMake passes its own decision in as FIRBENCH_ARCH,
// the name of the macro below it expects: the two must agree.
#if defined(__x86_64__) || defined(_M_X64)
#define FIRBENCH_X86_64 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#define FIRBENCH_AARCH64 1
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
#define FIRBENCH_ARMHF 1
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
#define FIRBENCH_PPC64LE 1
#elif defined(__s390x__)
#define FIRBENCH_S390X 1
#elif defined(__riscv) && __riscv_xlen == 64
#define FIRBENCH_RISCV64 1
#elif defined(__i386__) || defined(_M_IX86)
#define FIRBENCH_I686 1
#else
#define FIRBENCH_OTHER_ARCH 1
#endif

#if !defined(FIRBENCH_ARCH)
#error "FIRBENCH_ARCH is not defined: build with CMake, which passes the architecture it configured"
#elif !FIRBENCH_ARCH
// CMake's FIRBENCH_ARCH comes from CMAKE_SYSTEM_PROCESSOR: see the toolchain file.
#error "CMake configured another architecture (FIRBENCH_ARCH) than the compiler targets"
#endif

#include <cstdint>
#include <functional>
#include <string>

namespace firbench {

// A feature counts only where the instructions exist and the operating
// system saves the registers they use.
struct CpuFeatures {
    bool sse2 = false;
    bool avx = false;  // AVX instructions, and the OS saves the YMM state
    // AVX2 as well. No kernel needs it alone, but -mavx512f lets the compiler
    // use AVX2 instructions in the avx512 kernel's file, so avx512f counts
    // only with it.
    bool avx2 = false;
    bool avx512f = false;  // AVX-512F as well, and the OS saves the ZMM and mask state
    // AVX-512VL as well: the EVEX forms of 128-bit and 256-bit instructions,
    // and with them 32 XMM and YMM registers, which the avx512vl256 kernel
    // needs; the harness's narrower peak probes use them where it is there.
    bool avx512vl = false;
    bool neon = false;
    bool sve = false;        // the Scalable Vector Extension, which the OS lets this process use
    int sveVectorBytes = 0;  // where sve: bytes per vector register (VL / 8, what svcntb() returns)
    bool vsx = false;        // POWER vector-scalar instructions
    bool vx = false;         // the IBM Z vector facility (z13 and later), and the OS saves its registers
    bool rvv = false;        // the RISC-V vector extension (RVV 1.0), which the OS lets this process use
    int rvvVectorBytes = 0;  // where rvv: bytes per vector register (vlenb, VLEN / 8)
};

// What the x86-64 decision reads: CPUID and XGETBV.
struct X86Readings {
    unsigned maxLeaf;   // CPUID leaf 0, EAX: the highest standard leaf
    unsigned leaf1Ecx;  // CPUID leaf 1, ECX: bit 27 OSXSAVE, bit 28 AVX
    unsigned leaf7Ebx;  // CPUID leaf 7 subleaf 0, EBX: bit 5 AVX2, bit 16 AVX-512F, bit 31 AVX-512VL; from maxLeaf 7 on
    std::uint64_t xcr0;  // XGETBV 0: the register state the OS saves; read only with OSXSAVE
};

// One CPUID query, leaf and subleaf in, EAX, EBX, ECX and EDX out; and
// XGETBV 0. The readers below take them as arguments, so that a table can
// stand in for the processor.
struct CpuidRegisters {
    unsigned eax, ebx, ecx, edx;
};
using Cpuid = std::function<CpuidRegisters(unsigned leaf, unsigned subleaf)>;
using Xgetbv = std::function<std::uint64_t()>;

// The readings x86Features decodes, from these answers: leaf 7 only where
// leaf 0 reaches it, XGETBV only with OSXSAVE (it faults where the OS has
// not enabled it). Defined on every architecture.
X86Readings readX86(const Cpuid& cpuid, const Xgetbv& xgetbv);

// The x86-64 features those readings allow: AVX with OSXSAVE, the AVX bit
// and both the SSE and the AVX state saved (XCR0 bits 1 and 2); AVX2 with
// leaf 7 as well; AVX-512F with AVX2 and the opmask, upper ZMM and ZMM16-31
// states saved (bits 5 to 7) as well; AVX-512VL with AVX-512F. A pure
// function: the same on any machine, and defined on every architecture.
CpuFeatures x86Features(const X86Readings& readings);

// What the riscv64 decision reads: the kernel's hardware capabilities and,
// where they name the vector extension, the length of a vector register.
struct RiscvReadings {
    std::uint64_t hwcap;  // getauxval(AT_HWCAP): bit 'V' - 'A' the vector extension, which the OS lets this process use
    int vlenb;            // the CSR vlenb, bytes per vector register; read only where hwcap has V
};

// The riscv64 features those readings allow: rvv with V and registers of at
// least 128 bits, the vector extension's smallest (which the rvv kernel's
// register groups rely on). A pure function, defined on every architecture.
CpuFeatures riscvFeatures(const RiscvReadings& readings);

// The readings riscvFeatures decodes, from getauxval(AT_HWCAP)'s answer and
// a reader of vlenb, called only where hwcap has V (elsewhere the CSR
// faults). Defined on every architecture.
RiscvReadings readRiscv(std::uint64_t hwcap, const std::function<int()>& vlenb);

// What the AArch64 decision reads: the kernel's hardware capabilities and,
// where they name SVE, the length of a vector register.
struct Aarch64Readings {
    std::uint64_t hwcap;  // getauxval(AT_HWCAP): bit 22 (HWCAP_SVE) the Scalable Vector Extension
    int sveVectorBytes;   // bytes per SVE register (svcntb(), RDVL #1); read only where hwcap has SVE
};

// The AArch64 features those readings allow: neon always (part of
// AArch64), sve with HWCAP_SVE and registers of at least 128 bits, the
// architecture's smallest. A pure function, defined on every architecture.
CpuFeatures aarch64Features(const Aarch64Readings& readings);

// The readings aarch64Features decodes, from getauxval(AT_HWCAP)'s answer
// and a reader of the vector length, called only where hwcap has SVE
// (elsewhere the instruction is undefined). Defined on every architecture.
Aarch64Readings readAarch64(std::uint64_t hwcap, const std::function<int()>& sveVectorBytes);

// CPUID and XGETBV on x86-64, the kernel's hardware capabilities on IBM Z
// and RISC-V; what the architecture guarantees elsewhere.
CpuFeatures detectCpuFeatures();

// The names of the features a machine has, in the one order every listing
// uses: "sse2 avx avx2 avx512f avx512vl", "neon sve", or "none".
std::string featureNames(const CpuFeatures& features);

// Family, model and stepping as the manuals compose them from CPUID leaf 1's
// EAX: the extended family counts only for base family 15, the extended
// model only for base families 6 and 15. A pure function, defined on every
// architecture.
struct X86Signature {
    unsigned family = 0, model = 0, stepping = 0;
};
X86Signature x86Signature(unsigned leaf1Eax);

// The processor's identity from CPUID on x86-64: the vendor string of leaf 0
// ("AuthenticAMD", "GenuineIntel"), the signature of leaf 1 and the brand
// string of leaves 0x80000002 to 0x80000004, without its padding. Elsewhere,
// and for leaves CPUID lacks, empty strings and zeros.
struct X86Identity {
    std::string vendor;
    X86Signature signature;
    std::string brand;
};
X86Identity x86Identity();
// The same from these CPUID answers: the brand only where leaf 0x80000000
// reaches 0x80000004, leaf 1 only where leaf 0 reaches it. Defined on every
// architecture.
X86Identity x86Identity(const Cpuid& cpuid);

}  // namespace firbench

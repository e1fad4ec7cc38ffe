// What the harness knows of the machine it runs on: the CPUs it may use and
// how to pin a thread to one of them, and the machine's identity (CPU,
// operating system, host name, load) for the JSON context, so that results
// from two machines say what they compare.
#pragma once

#include <string>
#include <vector>

#include "known_cores.h"

namespace firbench_bench {

// The CPUs this process may use (its affinity mask), lowest first; where
// that cannot be asked, as many as the machine has, unnumbered (-1).
const std::vector<int>& threadCpus();

// "0-5,8": CPUs as ranges.
std::string cpuList(const std::vector<int>& cpus);

// The CPUs online, or the hardware concurrency where that cannot be asked.
int onlineCpus();

// Pins the calling thread to the index-th allowed CPU for its lifetime, and
// then gives it back the CPUs it had: Google Benchmark runs thread 0 of a
// threaded benchmark on its main thread, which goes on to the next benchmark.
class PinnedThread {
public:
    explicit PinnedThread(int index);
    ~PinnedThread();
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

private:
    struct Saved;
    Saved* saved_ = nullptr;
};

// The processor's identity: on x86 from CPUID (vendor, family, model and
// stepping as the manuals compose them from the base and extended fields, and
// the brand string); elsewhere whatever /proc/cpuinfo gives. Empty fields
// where nothing tells.
struct CpuIdentity {
    std::string vendor, family, model, stepping, name;
};
CpuIdentity cpuIdentity();

// The entry of that processor in the table of known cores
// (known_cores.h): by CPUID vendor, family and model on x86-64, by
// the MIDR's implementer and part number on AArch64; nullptr elsewhere, and
// where the table does not know it.
const firbench::KnownCore* knownCore(const CpuIdentity& cpu);

// uname: the operating system and its kernel release; the host name.
struct SystemIdentity {
    std::string os, release, machine, hostName;
};
SystemIdentity systemIdentity();

// /proc/loadavg's three figures, "0.52 0.61 0.70"; empty elsewhere.
std::string loadAverage();

// Adds "key": "value" at the top of the context object of a Google Benchmark
// JSON file, which is written once the run has ended (a figure known only
// then, such as the load average at the end), by writing the whole file anew
// beside it and renaming it over the old one. False if the file cannot be
// read, holds no context or cannot be replaced.
bool addToJsonContext(const std::string& path, const std::string& key, const std::string& value);

}  // namespace firbench_bench

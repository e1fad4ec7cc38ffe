/*
 * Asks the operating system and the processor what machine this is, and patches a late entry into
 * a finished JSON file. The allowed CPUs are read once and shared: PinnedThread takes its CPU from
 * that list, and reads it before it narrows the thread's mask, so pinning cannot shrink the list.
 * cpuIdentity yields text fields, which knownCore turns back into numbers for the table lookup.
 * What cannot be read becomes empty text, which the lookup takes as unknown.
 */
#include "host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include "filter/cpu_features.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace firbench_bench {

namespace {

std::vector<int> allowedCpus() {
    std::vector<int> cpus;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails where the kernel's mask is larger than cpu_set_t; the list then stays empty and the
    // fallback below fills it.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
        }
    }
#endif
    // hardware_concurrency may return 0, hence the max: PinnedThread takes an index modulo this
    // list's size, which must not be zero.
    if (cpus.empty()) cpus.assign(std::max(1u, std::thread::hardware_concurrency()), -1);
    return cpus;
}

// The value of the first "key : value" line of /proc/cpuinfo whose key is
// one of `keys`, tried in order. The file is read once, for every key.
std::string cpuinfoField(std::initializer_list<const char*> keys) {
    // Where the file does not exist the map stays empty, and every lookup ends in the empty
    // string.
    static const std::map<std::string, std::string> firstValues = [] {
        std::map<std::string, std::string> values;
        std::ifstream cpuinfo("/proc/cpuinfo");
        std::string line;
        while (std::getline(cpuinfo, line)) {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            // Drops the padding before the colon. For a key of blanks only, find_last_not_of gives
            // npos, and npos + 1 wraps to 0, which erases it whole.
            name.erase(name.find_last_not_of(" \t") + 1);
            const std::size_t start = line.find_first_not_of(" \t", colon + 1);
            values.emplace(std::move(name), start == std::string::npos ? "" : line.substr(start));  // keeps the first
        }
        return values;
    }();
    for (const char* key : keys) {
        const auto found = firstValues.find(key);
        if (found != firstValues.end()) return found->second;
    }
    return "";
}

}  // namespace

const std::vector<int>& threadCpus() {
    static const std::vector<int> cpus = allowedCpus();
    return cpus;
}

std::string cpuList(const std::vector<int>& cpus) {
    std::string text;
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        // Extends last over consecutive numbers: for 0, 1, 2, 5 the first turn reaches index 2 and
        // writes "0-2", and the next starts at 5 and writes ",5". Runs are found only in ascending
        // input.
        std::size_t last = i;
        while (last + 1 < cpus.size() && cpus[last + 1] == cpus[last] + 1) ++last;
        if (!text.empty()) text += ",";
        text += std::to_string(cpus[i]);
        if (last > i) text.append("-").append(std::to_string(cpus[last]));
        i = last;
    }
    return text;
}

int onlineCpus() {
#if defined(__linux__)
    // Counts the machine's online CPUs whatever this process's affinity mask, so it can exceed the
    // size of threadCpus().
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<int>(online);
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Defined here so that host.h needs no system header for the CPU set.
struct PinnedThread::Saved {
#if defined(__linux__)
    cpu_set_t cpus;
#endif
};

PinnedThread::PinnedThread(int index) {
#if defined(__linux__)
    // Indexes past the end wrap round: with 4 allowed CPUs, index 5 gets the entry at 1 and shares
    // that CPU with index 1.
    const int cpu = threadCpus()[index % threadCpus().size()];
    if (cpu < 0) return;
    auto* saved = new Saved;
    if (pthread_getaffinity_np(pthread_self(), sizeof saved->cpus, &saved->cpus) != 0) {
        delete saved;
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0) {
        // Kept only once the mask has really changed, so a null saved_ tells the destructor that
        // there is nothing to restore.
        saved_ = saved;
    } else {
        delete saved;
    }
#else
    static_cast<void>(index);
#endif
}

PinnedThread::~PinnedThread() {
#if defined(__linux__)
    // Acts on the calling thread, so the object must be destroyed on the thread that created it.
    if (saved_ != nullptr) pthread_setaffinity_np(pthread_self(), sizeof saved_->cpus, &saved_->cpus);
#endif
    delete saved_;
}

CpuIdentity cpuIdentity() {
    CpuIdentity id;
#if defined(FIRBENCH_X86_64)
    const firbench::X86Identity cpu = firbench::x86Identity();
    id.vendor = cpu.vendor;
    // Without a vendor the numbers stay empty instead of reading "0", and knownCore then finds no
    // model.
    if (!cpu.vendor.empty()) {
        id.family = std::to_string(cpu.signature.family);
        id.model = std::to_string(cpu.signature.model);
        id.stepping = std::to_string(cpu.signature.stepping);
    }
    id.name = cpu.brand;
#else
    // Arm names its parts by implementer and part number, others by a
    // line of their own.
    id.vendor = cpuinfoField({"vendor_id", "CPU implementer", "vendor"});
    id.family = cpuinfoField({"cpu family", "CPU architecture"});
    id.model = cpuinfoField({"model", "CPU part"});
    id.stepping = cpuinfoField({"stepping", "CPU revision", "revision"});
#endif
    // Also reached on x86 when CPUID gave no brand string.
    if (id.name.empty()) id.name = cpuinfoField({"model name", "cpu model", "cpu", "Processor", "uarch"});
    return id;
}

namespace {

// "26" or "0xd0c" as a number, or -1 where it is none.
long parsedNumber(const std::string& text) {
    if (text.empty()) return -1;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "26" is decimal and "0xd0c" gives 3340. Trailing text leaves
    // end short of the terminator, and the result is -1.
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    return *end == '\0' ? static_cast<long>(value) : -1;
}

}  // namespace

const firbench::KnownCore* knownCore(const CpuIdentity& cpu) {
    const long family = parsedNumber(cpu.family), model = parsedNumber(cpu.model);
    if (model < 0) return nullptr;
#if defined(FIRBENCH_X86_64)
    if (family < 0) return nullptr;
    return firbench::knownX86Core(cpu.vendor, static_cast<unsigned>(family), static_cast<unsigned>(model));
#elif defined(FIRBENCH_AARCH64)
    // On Arm the vendor field holds the implementer's number, such as 0x41, and the family plays
    // no part in the lookup.
    const long implementer = parsedNumber(cpu.vendor);
    if (implementer < 0) return nullptr;
    return firbench::knownArmCore(static_cast<unsigned>(implementer), static_cast<unsigned>(model));
#else
    static_cast<void>(family);
    return nullptr;
#endif
}

SystemIdentity systemIdentity() {
    SystemIdentity id;
#if defined(__unix__) || defined(__APPLE__)
    utsname names{};
    if (uname(&names) == 0) {
        id.os = names.sysname;
        id.release = names.release;
        id.machine = names.machine;
        id.hostName = names.nodename;
    }
#elif defined(_WIN32)
    id.os = "Windows";
#endif
    return id;
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    // One missing figure, or no such file, makes the whole result empty.
    if (!(file >> one >> five >> fifteen)) return "";
    return one + " " + five + " " + fifteen;
}

namespace {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            // The cast matters where char is signed: bytes of UTF-8 text would be negative there,
            // and so escaped as control characters.
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

bool addToJsonContext(const std::string& path, const std::string& key, const std::string& value) {
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    const std::string opening = "\"context\": {";
    const std::size_t at = text.find(opening);
    if (at == std::string::npos) return false;
    // The new entry ends in a comma, so the context must already hold a member after it. A later
    // call puts its entry above the earlier ones.
    text.insert(at + opening.size(), "\n    " + jsonString(key) + ": " + jsonString(value) + ",");
    const std::string replacement = path + ".tmp";
    {
        std::ofstream out(replacement, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing first brings a failed write, such as on a full disk, to light while the old
        // file is still untouched.
        out.flush();
        if (!out) {
            std::remove(replacement.c_str());
            return false;
        }
    }
    // Both streams are closed by their scopes before this point, so the renamed file is complete.
    return std::rename(replacement.c_str(), path.c_str()) == 0;
}

}  // namespace firbench_bench

/*
 * Scans /proc/meminfo for MemAvailable and turns its KiB into bytes; if the scan ends without it,
 * free pages times page size stand in.
 */
#include "memory.hpp"

#include <unistd.h>

#include <fstream>
#include <string>

namespace corvane::cli {

std::uint64_t available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemAvailable:") return kib * 1024;
    }
    return static_cast<std::uint64_t>(sysconf(_SC_AVPHYS_PAGES)) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace corvane::cli

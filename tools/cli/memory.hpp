// How much memory a render may use on this machine.
#pragma once

#include <cstdint>

namespace corvane::cli {

// What the kernel reports as available, in bytes.
std::uint64_t available_memory();

}  // namespace corvane::cli

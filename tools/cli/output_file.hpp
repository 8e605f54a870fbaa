// Writing a finished file so that a failed or interrupted run never leaves
// a truncated image or clobbers an existing one with half an image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::cli {

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and
// renames it into place; "-" writes to standard output. Throws
// std::runtime_error naming the path and the reason.
void write_output(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace corvane::cli

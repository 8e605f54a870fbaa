// `corvane render`: render a built-in scene to an image file.
#pragma once

#include "options.hpp"

namespace corvane::cli {

// Renders and writes the file; returns the process exit status. Throws
// std::runtime_error when the output cannot be written.
int run_render(const RenderOptions& options);

}  // namespace corvane::cli

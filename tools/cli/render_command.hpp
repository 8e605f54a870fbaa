// `corvane render`: render a built-in scene to an image file.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/renderer.hpp"
#include "options.hpp"

namespace corvane::cli {

// Renders and writes the file; returns the process exit status. Throws
// std::runtime_error when the output cannot be written.
int run_render(const RenderOptions& options);

// The output file's bytes for the renderer's image in the options' format.
std::vector<std::uint8_t> encode_output(const Renderer& renderer, const RenderOptions& options);

}  // namespace corvane::cli

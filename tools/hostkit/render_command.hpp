// `corvane render`: render a scene to an image file.
#pragma once

#include "corvane/scene.hpp"
#include "hostkit/options.hpp"
#include "image_files/output_encoding.hpp"
#include "hostkit/render_setup.hpp"

namespace corvane::cli {

// Renders and writes the file in this one process; returns the exit
// status. Throws std::runtime_error when the output cannot be written.
int run_render(const RenderOptions& options, const SceneInput& scene);

// The output files' bytes are the library's.
using files::encode_output;

}  // namespace corvane::cli

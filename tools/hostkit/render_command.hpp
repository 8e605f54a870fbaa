// `corvane render`: render a scene to an image file.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/film.hpp"
#include "corvane/scene.hpp"
#include "hostkit/options.hpp"
#include "hostkit/render_settings.hpp"
#include "hostkit/render_setup.hpp"

namespace corvane::cli {

// Renders and writes the file in this one process; returns the exit
// status. Throws std::runtime_error when the output cannot be written.
int run_render(const RenderOptions& options, const SceneInput& scene);

// The output file's bytes for the film of a render of those settings, in `format`.
// With `aovs`, an OpenEXR file also holds the feature layers; with
// `denoise`, every format holds the denoised image; the 8-bit formats show
// it through `display`.
std::vector<std::uint8_t> encode_output(const Film& film, const RenderSettings& settings, Format format,
                                        bool aovs = false, bool denoise = false, const Display& display = {});

}  // namespace corvane::cli

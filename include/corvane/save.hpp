// A render's image written to a file, as `corvane render -o FILE` writes it.
// Not in the web build, which writes no files.
#pragma once

#include <string>

#include "corvane/film.hpp"
#include "corvane/renderer.hpp"

namespace corvane {

struct SaveOptions {
    // The denoised image in place of the running average; the renderer's
    // film must keep its features (Renderer::keep_features), else
    // std::logic_error.
    bool denoise = false;
    // How the 8-bit formats (PNG, raw RGBA) show the linear values; PFM and
    // OpenEXR stay linear and ignore it.
    Display display{};
};

// Writes the renderer's image to `path` in the format its extension names
// (.png, .pfm, .exr or .rgba, as written): the bytes `corvane render` writes
// for the same scene, size, passes and settings. The file is written whole
// or not at all: staged beside its name and renamed over it once on disk,
// so a failure leaves any old file as it was. Throws std::invalid_argument
// "cannot save 'PATH': ..." for another extension and std::runtime_error
// "cannot write 'PATH': reason" when the file cannot be written.
void save_image(const Renderer& renderer, const std::string& path, const SaveOptions& options = {});

}  // namespace corvane

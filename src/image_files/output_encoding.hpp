// The bytes of an output file: one rule for the tools, the bindings and the
// library's own save, so that each writes the same file for the same render.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/film.hpp"
#include "image_files/render_settings.hpp"

namespace corvane::files {

enum class Format { png, pfm, rgba, exr };

// The format an output's extension names (.png, .pfm, .rgba, .exr, as
// written: ".PNG" names none); none for another or no extension.
std::optional<Format> format_from_extension(const std::string& path);

// The output file's bytes for the film of a render of those settings, in `format`.
// With `aovs`, an OpenEXR file also holds the feature layers; with
// `denoise`, every format holds the denoised image. The 8-bit formats (PNG,
// raw RGBA) show it through `display`; PFM and OpenEXR stay linear.
std::vector<std::uint8_t> encode_output(const Film& film, const RenderSettings& settings, Format format,
                                        bool aovs = false, bool denoise = false, const Display& display = {});

}  // namespace corvane::files

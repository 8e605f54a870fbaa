// Reading an image file named on the command line, by its extension.
#pragma once

#include <optional>
#include <string>

#include "formats/image.hpp"

namespace corvane::cli {

// `path` as .png, .pfm or .exr (in any case) by its extension, or, for any
// other name, as raw 8-bit RGBA of `raw_size`. Throws ImageError
// "'PATH': problem" for a file that cannot be read, is not what its name
// says, or has another name with no size given.
Image read_image(const std::string& path, const std::optional<ImageSize>& raw_size);

}  // namespace corvane::cli

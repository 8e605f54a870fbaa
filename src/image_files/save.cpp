/*
 * Encodes a renderer's film in the format its path's extension names and writes the result as one
 * file.
 */
#include "corvane/save.hpp"

#include <optional>
#include <stdexcept>

#include "corvane/message_text.hpp"
#include "image_files/output_encoding.hpp"
#include "image_files/output_file.hpp"

namespace corvane {

// The format is settled first, so an unknown extension throws before anything is encoded or
// written.
void save_image(const Renderer& renderer, const std::string& path, const SaveOptions& options) {
    const std::optional<files::Format> format = files::format_from_extension(path);
    if (!format) {
        throw std::invalid_argument("cannot save " + quote(path) +
                                    ": its extension names no format; use .png, .pfm, .exr or .rgba");
    }
    // Encoding finishes in memory before write_output starts, so an exception from it leaves the
    // target untouched.
    files::write_output(path, files::encode_output(renderer.film(), files::settings_of(renderer), *format, false,
                                                   options.denoise, options.display));
}

}  // namespace corvane

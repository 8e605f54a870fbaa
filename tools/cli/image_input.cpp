/*
 * Loads the image named by a path: the extension picks the decoder, the file is read whole into
 * memory, and the decoder turns the bytes into an Image. Helpers throw ImageError with the bare
 * reason, and read_image adds the quoted path in one place.
 */
#include "image_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "descriptor.hpp"
#include "exr_format.hpp"
#include "image_decoders.hpp"
#include "terminal_text.hpp"

namespace corvane::cli {

namespace {

// The whole file; the reason, without the name, when it cannot be read.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw ImageError(std::strerror(errno));
    struct stat status {};
    // Opening a folder for reading succeeds on POSIX systems, so it is caught here with a clearer
    // message than read() would give.
    if (::fstat(fd.get(), &status) == 0 && S_ISDIR(status.st_mode)) throw ImageError("it is a folder");
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal interrupted the call before it read anything, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ImageError(std::strerror(errno));
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

std::string lower_extension(const std::string& path) {
    // Only the last path component counts, so out.png/frame has no extension. Without a slash,
    // npos + 1 wraps to 0 and the whole path is kept.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension;
}

Image decode(const std::string& path, const std::optional<ImageSize>& raw_size) {
    const std::string extension = lower_extension(path);
    const bool known = extension == ".png" || extension == ".pfm" || extension == ".exr";
    if (!known && !raw_size) {
        throw ImageError("cannot tell the format from the name; use .png, .pfm, .exr, or --size WxH for raw RGBA");
    }
    const std::vector<std::uint8_t> bytes = read_bytes(path);
    if (extension == ".png") return decode_png(bytes);
    if (extension == ".pfm") return decode_pfm(bytes);
    if (extension == ".exr") return decode_exr(bytes);
    // raw_size holds a value here, because an unknown extension without one was refused above.
    return decode_raw_rgba8(bytes, *raw_size);
}

}  // namespace

Image read_image(const std::string& path, const std::optional<ImageSize>& raw_size) {
    try {
        return decode(path, raw_size);
    } catch (const ImageError& e) {
        throw ImageError(quote(path) + ": " + e.what());
    }
}

}  // namespace corvane::cli

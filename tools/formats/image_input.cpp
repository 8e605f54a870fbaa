#include "formats/image_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "image_files/descriptor.hpp"
#include "formats/exr_format.hpp"
#include "formats/image_decoders.hpp"
#include "terminal/terminal_text.hpp"

namespace corvane::cli {

using files::Descriptor;

namespace {

// The whole file, or for raw RGBA only the bytes it must have; the reason,
// without the name, when it cannot be read.
std::vector<std::uint8_t> read_bytes(const std::string& path, const std::optional<ImageSize>& raw_size) {
    // Non-blocking, so that a FIFO is refused rather than waited on; what
    // the file is comes from the open descriptor, not from a look before.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) throw ImageError(std::strerror(errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw ImageError(std::strerror(errno));
    if (S_ISDIR(status.st_mode)) throw ImageError("it is a folder");
    if (!S_ISREG(status.st_mode)) throw ImageError("it is not a regular file");
    if (raw_size) check_raw_rgba8_length(static_cast<std::uint64_t>(status.st_size), *raw_size);
    // One byte more than a raw image has shows a file that grew meanwhile.
    const std::uint64_t limit = raw_size ? raw_rgba8_bytes(*raw_size) + 1 : std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[1 << 16];
    while (bytes.size() < limit) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit - bytes.size()));
        const ssize_t n = ::read(fd.get(), buffer, wanted);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ImageError(std::strerror(errno));
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

std::string lower_extension(const std::string& path) {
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
    const std::vector<std::uint8_t> bytes = read_bytes(path, known ? std::nullopt : raw_size);
    if (extension == ".png") return decode_png(bytes);
    if (extension == ".pfm") return decode_pfm(bytes);
    if (extension == ".exr") return decode_exr(bytes);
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

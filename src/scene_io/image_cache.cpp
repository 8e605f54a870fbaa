#include "scene_io/image_cache.hpp"

#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace corvane {

std::shared_ptr<const Texture> ImageCache::texture(const std::filesystem::path& path, Wrap wrap,
                                                   const std::string& name) {
    const auto key = std::make_pair(path.lexically_normal().string(), wrap);
    if (const auto found = textures_.find(key); found != textures_.end()) return found->second;
    const std::vector<unsigned char> bytes = image_files::read_bytes(files_, path, name);
    // The header's declared size, before the decoder allocates for it; a
    // file whose header does not parse is left to the decoder to refuse.
    int width = 0;
    int height = 0;
    int channels = 0;
    if (bytes.size() <= static_cast<std::size_t>(INT_MAX) &&
        stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) != 0) {
        image_files::check_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), name);
        reserve(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), name);
    }
    auto texture = std::make_shared<const Texture>(decode_texture(bytes, wrap, name));
    textures_.emplace(key, texture);
    return texture;
}

void ImageCache::reserve(std::uint64_t width, std::uint64_t height, const std::string& name) {
    // Both sides are at most kMaxTexels here: no overflow.
    const std::uint64_t bytes = width * height * sizeof(Vec3);
    if (room_.bytes != UINT64_MAX && bytes > room_.bytes - std::min(used_, room_.bytes)) {
        throw std::runtime_error(name + ": a " + std::to_string(width) + "x" + std::to_string(height) +
                                 " image needs " + mib_needed(bytes) + " MiB decoded, but only " +
                                 mib_available(room_.bytes - std::min(used_, room_.bytes)) +
                                 " MiB is left for images (" + room_.source + ")");
    }
    used_ += bytes;
}

}  // namespace corvane

#include "scene_io/image_cache.hpp"

#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace corvane {

std::shared_ptr<const Texture> ImageCache::texture(const std::filesystem::path& path, Wraps wrap,
                                                   const std::string& name, TexelCoding coding) {
    const std::string key = path.lexically_normal().string();
    if (const auto found = textures_.find(Key{key, wrap, coding}); found != textures_.end()) return found->second;
    return texture_in(key, image_files::read_bytes(files_, path, name), wrap, name, coding);
}

std::shared_ptr<const Texture> ImageCache::texture_in(const std::string& key, const std::vector<unsigned char>& bytes,
                                                      Wraps wrap, const std::string& name, TexelCoding coding) {
    if (const auto found = textures_.find(Key{key, wrap, coding}); found != textures_.end()) return found->second;
    // The header's declared size, before the decoder allocates for it; a
    // file whose header does not parse is left to the decoder to refuse.
    int width = 0;
    int height = 0;
    int channels = 0;
    std::uint64_t alpha_bytes = 0;
    if (bytes.size() <= static_cast<std::size_t>(INT_MAX) &&
        stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) != 0) {
        image_files::check_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), name);
        const auto w = static_cast<std::uint64_t>(width);
        const auto h = static_cast<std::uint64_t>(height);
        if (image_files::has_alpha_channel(channels)) alpha_bytes = w * h * sizeof(float);
        reserve(w * h * sizeof(Vec3) + alpha_bytes, w, h, name);  // both at most kMaxTexels: no overflow
    }
    auto texture = std::make_shared<const Texture>(decode_texture(bytes, wrap, name, coding));
    // An alpha channel that covers everything is not kept: nor counted.
    if (texture->alpha.empty()) used_ -= alpha_bytes;
    textures_.emplace(Key{key, wrap, coding}, texture);
    return texture;
}

std::shared_ptr<const EnvironmentMap> ImageCache::environment_map(const std::filesystem::path& path, float scale,
                                                                  float rotation, const std::string& name) {
    const std::vector<unsigned char> bytes = image_files::read_bytes(files_, path, name);
    // A texel and its share of the sampling tables, and a row's: as the
    // memory estimate counts a map once it is read.
    const auto declared = [&](std::uint64_t width, std::uint64_t height) {
        reserve(width * height * (sizeof(Vec3) + sizeof(float)) + height * sizeof(float), width, height, name);
    };
    return std::make_shared<const EnvironmentMap>(decode_environment_map(bytes, scale, rotation, name, declared));
}

void ImageCache::reserve(std::uint64_t bytes, std::uint64_t width, std::uint64_t height, const std::string& name) {
    if (room_.bytes != UINT64_MAX && bytes > room_.bytes - std::min(used_, room_.bytes)) {
        throw ImagesDoNotFit(name + ": a " + std::to_string(width) + "x" + std::to_string(height) +
                                 " image needs " + mib_needed(bytes) + " MiB decoded, but only " +
                                 mib_available(room_.bytes - std::min(used_, room_.bytes)) +
                                 " MiB is left for images (" + room_.source + ")");
    }
    used_ += bytes;
}

}  // namespace corvane

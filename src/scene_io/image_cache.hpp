// The images one scene reads, each file decoded once and shared by every
// material that names it, and counted against what the render leaves for
// them before it is decoded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "corvane/memory.hpp"
#include "scene_io/file_source.hpp"
#include "scene_io/image_files.hpp"

namespace corvane {

// An image loader's one-line errors as scene file errors.
template <class Load>
auto load_image(Load&& load) {
    try {
        return load();
    } catch (const std::runtime_error& e) {
        throw SceneFileError(e.what());
    } catch (const std::invalid_argument& e) {
        throw SceneFileError(e.what());
    }
}

class ImageCache {
public:
    explicit ImageCache(const FileSource& files, MemoryLimit room = {}) : files_(files), room_(std::move(room)) {}

    // The texture in the file at `path`, decoded by `coding` on first use
    // (the same file read as colour and as data is two textures). Throws
    // std::runtime_error with one line, "<name>: ...", as load_texture
    // does, and "<name>: a WxH image needs N MiB decoded, but only M MiB is
    // left for images (SOURCE)" when its declared size does not fit.
    std::shared_ptr<const Texture> texture(const std::filesystem::path& path, Wraps wrap, const std::string& name,
                                           TexelCoding coding = TexelCoding::colour);

    // The same for an image held inside another file (a model's), named by
    // `key` for sharing.
    std::shared_ptr<const Texture> texture_in(const std::string& key, const std::vector<unsigned char>& bytes, Wraps wrap,
                                              const std::string& name, TexelCoding coding = TexelCoding::colour);

    // The environment map in the file at `path`, counted from its declared
    // size (texels and the sampling tables) before it is decoded; the same
    // errors as load_environment_map and the same refusal as texture().
    std::shared_ptr<const EnvironmentMap> environment_map(const std::filesystem::path& path, float scale,
                                                          float rotation, const std::string& name);

    // Bytes taken by the images decoded so far.
    std::uint64_t decoded_bytes() const { return used_; }

private:
    void reserve(std::uint64_t bytes, std::uint64_t width, std::uint64_t height, const std::string& name);

    const FileSource& files_;
    MemoryLimit room_;
    std::uint64_t used_ = 0;
    // By the path as the loader forms it, the wrap, which the texture
    // carries, and the coding its texels were decoded by.
    using Key = std::tuple<std::string, Wraps, TexelCoding>;
    std::map<Key, std::shared_ptr<const Texture>> textures_;
};

}  // namespace corvane

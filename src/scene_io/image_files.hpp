// Texture and environment map files read into the images they hold: the
// file side of images/, apart so that the renderer, which includes those
// headers, never sees where scenes come from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "images/environment_map.hpp"
#include "images/texture.hpp"
#include "scene_io/file_source.hpp"

namespace corvane {

// What a texture's codes stand for: sRGB-encoded colour (base colour,
// emission) or plain numbers (metallic-roughness, normals).
enum class TexelCoding : std::uint8_t { colour, data };

// Reads a PNG or JPEG file (by content, not by name). As colour, 8-bit sRGB
// codes become linear floats through kSrgbToLinear, 16-bit PNG samples
// first rounded to the nearest 8-bit code (v * 255 / 65535); as data, each
// is code / 255 (16-bit: v / 65535), one float division. Grey images give
// equal channels. An alpha channel is kept in Texture::alpha as data,
// unless every texel is opaque. Throws std::runtime_error with one line,
// "<name_for_messages>: <problem>", when the file cannot be read, does not
// decode, ends before its image data does, is empty, or is larger than
// check_size allows (by the size its header declares).
Texture load_texture(const std::filesystem::path& path, Wraps wrap, const std::string& name_for_messages,
                     const FileSource& files = FileSource::disk(), TexelCoding coding = TexelCoding::colour);

// The same for an image file's bytes already in memory (an image inside a
// glTF file).
Texture decode_texture(const std::vector<unsigned char>& bytes, Wraps wrap, const std::string& name_for_messages,
                       TexelCoding coding = TexelCoding::colour);

// Reads a Radiance .hdr or an OpenEXR .exr file (by content, not by name;
// the R, G and B channels of an OpenEXR image, or its Y channel alone).
// The web build reads .hdr only and refuses OpenEXR files. Throws
// std::runtime_error with one line, "<name_for_messages>: <problem>", when
// the file cannot be read, does not decode, ends before its image data
// does, is empty, is larger than image_files::check_size allows, or holds a
// texel that is NaN, infinite or negative (naming the first);
// std::invalid_argument for a bad scale or rotation.
EnvironmentMap load_environment_map(const std::filesystem::path& path, float scale, float rotation,
                                    const std::string& name_for_messages,
                                    const FileSource& files = FileSource::disk());

// An image whose declared size does not fit in the memory left for a
// scene's images: a refusal of the whole scene, never a texture dropped
// with a warning as an unreadable one is.
struct ImagesDoNotFit : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Called with the size an image's header declares, before anything is
// decoded for it: where a scene's images are counted against its memory.
using DeclaredSize = std::function<void(std::uint64_t width, std::uint64_t height)>;

// The same as load_environment_map for a file's bytes already read, telling
// `declared` the map's size first.
EnvironmentMap decode_environment_map(const std::vector<unsigned char>& bytes, float scale, float rotation,
                                      const std::string& name_for_messages, const DeclaredSize& declared = {});

// A map's turn about +y in degrees, as scene files and hosts give it, as
// the radians the map takes: one rounding, the same for both.
inline float environment_rotation_of(float degrees) { return degrees * 0.017453292f; }

// What texture and environment map loading share.
namespace image_files {

// The file's bytes from `files`; throws "<name>: cannot read: <reason>".
std::vector<unsigned char> read_bytes(const FileSource& files, const std::filesystem::path& path, const std::string& name);

// Throws "<name>: <width>x<height> is too large (at most kMaxTexels texels)"
// (or "... kMaxImageSide texels a side") or "<name>: the image is empty"
// unless 1 <= width * height <= kMaxTexels and neither side exceeds
// kMaxImageSide.
void check_size(std::uint64_t width, std::uint64_t height, const std::string& name);

// Whether an image of `channels` channels (as stb_image counts them: grey,
// grey and alpha, RGB, RGBA) carries alpha.
bool has_alpha_channel(int channels);

}  // namespace image_files

}  // namespace corvane

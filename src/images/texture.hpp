// Image textures: linear-light RGB texels read from PNG or JPEG files, and
// their bilinear lookup.
//
// Coordinates follow OBJ and OpenGL: u runs left to right and v bottom to
// top, so (0, 0) is the bottom-left corner of the image and texel centres
// sit at ((i + 0.5) / width, (j + 0.5) / height) counted from there. glTF's
// v runs downwards: its readers pass 1 - v.
//
// Lookups are plain IEEE float arithmetic in a fixed order, so that every
// build gives the same bits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/math.hpp"
#include "scene_io/file_source.hpp"

namespace corvane {

// What a coordinate outside [0, 1] reads: the image again, its edge texels,
// or the image mirrored at every edge.
enum class Wrap { repeat, clamp, mirror };

// The most texels a texture or environment map may have (8192 x 8192).
inline constexpr std::uint64_t kMaxTexels = std::uint64_t{1} << 26;
// The widest or tallest a texture or environment map may be (the PNG and
// Radiance HDR decoders' own limit).
inline constexpr std::uint64_t kMaxImageSide = std::uint64_t{1} << 24;

struct Texture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Vec3> texels;  // width * height, row by row, row 0 the top of the image
    Wrap wrap = Wrap::repeat;

    // The bilinear blend of the four texels around (u, v), wrapped by `wrap`
    // texel by texel. A NaN or infinite coordinate reads texel 0 (top left);
    // an empty texture reads black.
    Vec3 sample(float u, float v) const;

    friend bool operator==(const Texture&, const Texture&) = default;
};

// Reads a PNG or JPEG file (by content, not by name). 8-bit sRGB codes
// become linear floats through kSrgbToLinear; 16-bit PNG samples are first
// rounded to the nearest 8-bit code (v * 255 / 65535). Grey images give
// equal channels, alpha is ignored. Throws std::runtime_error with one line,
// "<name_for_messages>: <problem>", when the file cannot be read, does not
// decode, ends before its image data does, is empty, or is larger than
// check_size allows (by the size its header declares).
Texture load_texture(const std::filesystem::path& path, Wrap wrap, const std::string& name_for_messages,
                     const FileSource& files = FileSource::disk());

// The same for an image file's bytes already in memory (an image inside a
// glTF file).
Texture decode_texture(const std::vector<unsigned char>& bytes, Wrap wrap, const std::string& name_for_messages);

// The sRGB transfer function per 8-bit code, each entry the float nearest
// the exact value (c / 255 / 12.92 up to 0.04045, else ((c / 255 + 0.055) /
// 1.055)^2.4).
extern const float kSrgbToLinear[256];

// What texture and environment map loading share.
namespace image_files {

// The file's bytes from `files`; throws "<name>: cannot read: <reason>".
std::vector<unsigned char> read_bytes(const FileSource& files, const std::filesystem::path& path, const std::string& name);

// Throws "<name>: <width>x<height> is too large (at most kMaxTexels texels)"
// (or "... kMaxImageSide texels a side") or "<name>: the image is empty"
// unless 1 <= width * height <= kMaxTexels and neither side exceeds
// kMaxImageSide.
void check_size(std::uint64_t width, std::uint64_t height, const std::string& name);

}  // namespace image_files

}  // namespace corvane

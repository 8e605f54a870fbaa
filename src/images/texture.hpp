// Image textures: linear-light RGB texels and their bilinear lookup.
// Reading them from PNG or JPEG files is scene_io/image_files.hpp's.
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
#include <vector>

#include "corvane/math.hpp"

namespace corvane {

// What a coordinate outside [0, 1] reads: the image again, its edge texels,
// or the image mirrored at every edge.
enum class Wrap { repeat, clamp, mirror };

// A texture's wrap along u and along v: one mode for both, or two apart
// (glTF's samplers give wrapS and wrapT).
struct Wraps {
    Wrap u = Wrap::repeat;
    Wrap v = Wrap::repeat;
    constexpr Wraps() = default;
    constexpr Wraps(Wrap both) : u(both), v(both) {}  // NOLINT: implicit on purpose, one mode for both
    constexpr Wraps(Wrap along_u, Wrap along_v) : u(along_u), v(along_v) {}
    friend constexpr auto operator<=>(const Wraps&, const Wraps&) = default;
};

// The most texels a texture or environment map may have (8192 x 8192).
inline constexpr std::uint64_t kMaxTexels = std::uint64_t{1} << 26;
// The widest or tallest a texture or environment map may be (the PNG and
// Radiance HDR decoders' own limit).
inline constexpr std::uint64_t kMaxImageSide = std::uint64_t{1} << 24;

struct Texture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Vec3> texels;  // width * height, row by row, row 0 the top of the image
    Wraps wrap = Wrap::repeat;
    std::vector<float> alpha = {};  // empty (opaque), or one coverage per texel in the same order

    // The bilinear blend of the four texels around (u, v), wrapped by `wrap`
    // texel by texel. A NaN or infinite coordinate reads texel 0 (top left);
    // an empty texture reads black.
    Vec3 sample(float u, float v) const;
    // The coverage at (u, v), blended from `alpha` exactly as sample blends
    // texels (the same four texels and weights); 1 when `alpha` is empty.
    float alpha_at(float u, float v) const;

    friend bool operator==(const Texture&, const Texture&) = default;
};

// The sRGB transfer function per 8-bit code, each entry the float nearest
// the exact value (c / 255 / 12.92 up to 0.04045, else ((c / 255 + 0.055) /
// 1.055)^2.4).
extern const float kSrgbToLinear[256];

}  // namespace corvane
